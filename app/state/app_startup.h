// The process's one AppState and the start-up steps that bring it up: the engine binding, the
// state's init and the opening of the notebook library, in that order.
#pragma once

#include <optional>
#include <string>

#include "base/async/task.h"
#include "app/state/app_state.h"

namespace plumo::app {

// The state screens hold; none before start-up created it.
AppState* appState();

struct StartupOutcome {
  bool ready = false;             // the state's init ran
  bool libraryAvailable = false;  // false: the library-unavailable screen is shown instead
  std::string error;              // what failed, for the screen that says so
};

// Binds the engine if needed, creates the state, runs its init and opens the library in the
// chosen folder (else the data directory). Failures are logged, never thrown.
async::Task<StartupOutcome> startAppState(std::string dataDir, std::optional<std::string> chosenLibraryFolder = {});

}  // namespace plumo::app
