// Tutor diagnostics: one "[ruvo] " line each on standard error.
#pragma once

#include <string_view>

namespace plumo::tutor {

void ruvoLog(std::string_view message);

}  // namespace plumo::tutor
