// The developer windows the shell can host beside the desk's panels, and the runner's argument
// that opens one after start-up (no control of the shell opens them).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmara/shell/window_hosting.h"

namespace plumo::velmara {

// The name after "--window" (the last one given), or none.
std::optional<std::string> windowArgument(const std::vector<std::string>& arguments);

// The built-in panels with the developer windows built so far ("machines", "lab", "renderLab").
std::shared_ptr<const canvas::PanelFactories> developerPanelFactories();

// The window the entry point was asked to open, kept for the home shell.
void setStartWindow(std::optional<std::string> window);
std::optional<std::string> startWindow();

}  // namespace plumo::velmara
