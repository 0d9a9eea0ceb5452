// Engine settings read from the environment, so fakes on 127.0.0.1 can stand in for remote services.
#pragma once

#include <string>

namespace plumo::services {

// The variable's value, or `fallback` when it is unset or empty.
std::string setting(const char* name, const std::string& fallback);
long settingSeconds(const char* name, long fallback);

}  // namespace plumo::services
