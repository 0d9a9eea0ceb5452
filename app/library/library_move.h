// The library move as the location row runs it: check the folder, close the open notebook, move
// the notebook files, remember the new folder, restart. The restart comes only after the new
// folder is stored (or after a failed move, which deleted nothing), never into an emptied folder.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/library/library_location.h"
#include "base/async/task.h"

namespace plumo::app {

class Preferences;

struct LibraryMoveSteps {
  std::function<async::Task<void>()> closeForMigration;  // AppState::closeForMigration
  std::function<void()> restart;                          // relaunchApp outside tests
  CheckpointNotebook checkpoint = LibraryMigration::engineCheckpoint;
};

struct LibraryMoveOutcome {
  MigrationResult result;
  // Shown to the student; empty when the move succeeded and the app restarts.
  std::optional<std::string> error;
  bool restarted = false;
};

class LibraryMoveController {
 public:
  // `current` is the folder the library is open in, `defaultFolder` the data directory.
  LibraryMoveController(Preferences& prefs, std::string current, std::string defaultFolder, LibraryMoveSteps steps);

  std::optional<LocationProblem> check(const std::string& proposed) const;
  // The service to warn about before moving into a synchronised folder.
  std::optional<std::string> syncWarning(const std::string& proposed) const { return syncedFolderIn(proposed); }

  // Steps 2 to 5; the caller has run check() and any confirmation.
  async::Task<LibraryMoveOutcome> move(std::string proposed, MigrationProgress onProgress = {});

 private:
  Preferences& prefs_;
  std::string current_;
  std::string defaultFolder_;
  LibraryMoveSteps steps_;
};

}  // namespace plumo::app
