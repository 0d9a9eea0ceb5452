/*
 * Runs a library move from folder check to restart and reports the outcome. The controller
 * delegates the file work to LibraryMigration and adds the surrounding steps, which come in
 * through LibraryMoveSteps. The preference is written only after a successful migration, so a
 * failed one leaves the stored folder as it was.
 */
#include "app/library/library_move.h"

#include <exception>
#include <filesystem>

#include "app/log/log.h"
#include "app/platform/preferences.h"

namespace plumo::app {

LibraryMoveController::LibraryMoveController(Preferences& prefs, std::string current, std::string defaultFolder,
                                             LibraryMoveSteps steps)
    : prefs_(prefs), current_(std::move(current)), defaultFolder_(std::move(defaultFolder)), steps_(std::move(steps)) {}

std::optional<LocationProblem> LibraryMoveController::check(const std::string& proposed) const {
  return checkLocation(proposed, current_);
}

async::Task<LibraryMoveOutcome> LibraryMoveController::move(std::string proposed, MigrationProgress onProgress) {
  LibraryMoveOutcome outcome;
  if (auto problem = check(proposed)) {
    outcome.error = *problem == LocationProblem::empty ? "No folder was chosen." : "That folder holds the library already.";
    co_return outcome;
  }
  // Closing comes first so that the migration does not copy a notebook that is still being
  // written.
  if (steps_.closeForMigration) co_await steps_.closeForMigration();
  outcome.result = co_await LibraryMigration::move(current_, proposed, std::move(onProgress), steps_.checkpoint);
  if (outcome.result.error) {
    // Nothing was deleted: the library is whole where it was.
    Log::w("Library", "could not move the library", *outcome.result.error);
    outcome.error = outcome.result.error;
  } else {
    std::error_code ec;
    // Moving back to the default folder clears the preference instead of storing a path. If the
    // comparison fails, the folder counts as different and is stored.
    const bool backHome = std::filesystem::equivalent(proposed, defaultFolder_, ec) && !ec;
    try {
      writeChosenLibraryDir(prefs_, backHome ? std::nullopt : std::optional<std::string>(proposed));
    } catch (const std::exception& e) {
      // The old folder is empty now; restarting would open an empty library there.
      Log::w("Library", "could not store the new library folder", e.what());
      outcome.error = std::string("The notebooks are in ") + proposed + ", but plumo could not remember the folder: " +
                      e.what();
      co_return outcome;
    }
  }
  // A failed migration arrives here too, with its error already set, because the notebook was
  // closed for the move.
  outcome.restarted = true;
  if (steps_.restart) steps_.restart();
  co_return outcome;
}

}  // namespace plumo::app
