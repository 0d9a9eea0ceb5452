// Root screens the entry point can show before (or instead of) the home shell.
#pragma once

#include <functional>
#include <string>

#include "ui/element.h"

namespace plumo::app {

// Where a copy of selected text goes; the desktop clipboard when unset.
using CopyText = std::function<void(const std::string&)>;

// Shown when the notebook library cannot be opened: what failed and where the notebooks are. Its
// text can be selected (drag) and copied (Ctrl+C, or "Copy" on a secondary tap), since the user is
// asked to send it.
ui::El libraryUnavailableScreen(const std::string& error, const std::string& dataDir, CopyText onCopy = {});

// Shown while the engine and the notebook library come up.
ui::El startingScreen();

// Shown when a start-up step fails before the library is reached.
ui::El startupFailedScreen(const std::string& step, const std::string& error, const std::string& dataDir,
                           CopyText onCopy = {});

}  // namespace plumo::app
