/*
 * Waits for startup to finish, then replaces the view's content with a failure screen or the home
 * shell.
 */
#include "app/root_flow.h"

#include <chrono>

#include "app/screens/app_host.h"
#include "app/screens/root_screens.h"
#include "canvas/page/engine_stroke.h"
#include "canvas/page/hub_model.h"
#include "canvas/shell/home_shell.h"

namespace plumo::app {

async::Task<void> showRootWhenStarted(GtkWidget* view, std::string dataDir, async::Task<StartupOutcome> startup) {
  StartupOutcome outcome = co_await std::move(startup);
  // A null state is caught here as well, which makes the dereference further down valid.
  if (!outcome.ready || appState() == nullptr) {
    showRoot(view, startupFailedScreen("starting the app", "see the log for the failed step", dataDir));
    co_return;
  }
  if (!outcome.libraryAvailable) {
    showRoot(view, libraryUnavailableScreen("the notebook library could not be opened", dataDir));
    co_return;
  }
  AppState& state = *appState();
  // Runs before the shell is built, so erasing is installed when the notebook first shows.
  canvas::installStrokeErasing(state);
  canvas::NotebookViewProps notebook{
      .model = canvas::notebookModelFor(state),
      .process = canvas::processStrokeThroughEngine,
      .clock = [] {
        using namespace std::chrono;
        // Steady time has no calendar meaning; only differences between readings count.
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
      }};
  showRoot(view, canvas::homeShell({.notebook = std::move(notebook), .initialWindows = {}}));
}

}  // namespace plumo::app
