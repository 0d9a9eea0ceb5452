// A page script's machine as the experiment pane shows it: the script runs in the view's own
// engine, its declared controls become rows, and moving one runs the script's update and redraws
// the machine from the declaration the script gives back. Without a working engine the machine is
// still shown, but its controls change nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/screens/palette.h"
#include "ui/element.h"

namespace plumo::machines {

ui::El scriptMachineView(app::MockPalette palette, std::vector<uint8_t> bytecode, nlohmann::json declaration,
                         std::string title);

}  // namespace plumo::machines
