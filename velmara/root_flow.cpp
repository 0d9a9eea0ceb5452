#include "velmara/root_flow.h"

#include <chrono>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/device_id.h"
#include "app/platform/platform_utils.h"
#include "app/platform/preferences.h"
#include "app/screens/app_host.h"
#include "app/screens/plumo_app.h"
#include "app/screens/root_screens.h"
#include "canvas/page/engine_stroke.h"
#include "canvas/page/hub_model.h"
#include "velmara/recognition_hookup.h"
#include "velmara/export_outline.h"
#include "velmara/shell/home_shell.h"
#include "velmara/window_lifecycle.h"

namespace plumo::app {

async::Task<void> showRootWhenStarted(GtkWidget* view, std::string dataDir, async::Task<StartupOutcome> startup) {
  StartupOutcome outcome = co_await std::move(startup);
  if (!outcome.ready || appState() == nullptr) {
    showRoot(view, startupFailedScreen("starting the app", outcome.error, dataDir));
    co_return;
  }
  if (!outcome.libraryAvailable) {
    showRoot(view, libraryUnavailableScreen(outcome.error, dataDir));
    co_return;
  }
  // Device identity for the log context; a failure is only a warning.
  try {
    std::optional<std::string> mac = co_await deviceMac();
    DeviceId::ensure(Preferences::instance(), [mac] { return mac; });
  } catch (const std::exception& e) {
    Log::w("Boot", "device id resolve failed", e.what());
  }
  Log::i("Boot", "app start", nlohmann::ordered_json{{"debug", Log::debug}});
  AppState& state = *appState();
  connectWindowLifecycle(view);
  canvas::installStrokeErasing(state);
  installRecognition(state);
  velmara::installExportOutliner(state);
  canvas::installShapeSnapping(state);
  canvas::NotebookViewProps notebook{
      .model = canvas::notebookModelFor(state),
      .process = canvas::processStrokeThroughEngine,
      .clock = [] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
      }};
  notebook.model->typingInTextField = typingInTextField;
  const bool onboarded = Preferences::instance().getBool("onboarded").value_or(false);
  showThemedRoot(view, plumoApp(state, canvas::homeShell({.notebook = std::move(notebook),
                                                               .showOnboarding = !onboarded,
                                                               .canvasEscape = [&state] {
                                                                 return state.canvasEscape && state.canvasEscape();
                                                               },
                                                               .state = &state})));
}

}  // namespace plumo::app
