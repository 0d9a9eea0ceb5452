// Root screens the entry point can show before (or instead of) the home shell.
#pragma once

#include <string>

#include "ui/element.h"

namespace plumo::app {

// Shown when the notebook library cannot be opened: what failed and where the notebooks are.
ui::El libraryUnavailableScreen(const std::string& error, const std::string& dataDir);

// Shown while the engine and the notebook library come up.
ui::El startingScreen();

// Shown when a start-up step fails before the library is reached.
ui::El startupFailedScreen(const std::string& step, const std::string& error, const std::string& dataDir);

}  // namespace plumo::app
