// The three machines that ship with the app, as declaration maps: plain data read by the same
// reader, view and audit as any script's declaration. Each call builds a new map.
#pragma once

#include <nlohmann/json.hpp>

namespace plumo::machines {

nlohmann::json wellHoist();
nlohmann::json turningDial();
nlohmann::json dialIndicator();

}  // namespace plumo::machines
