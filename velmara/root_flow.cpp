/*
 * Waits for start-up to finish, then puts one root screen in the window: a failure screen, the
 * login entry or the home shell. Once the library is known to be open, it connects the app's parts
 * to the state hub, builds the notebook's props and makes a function that builds the home shell
 * from them. That function goes to showFirstScreen, which calls it at once or leaves it to the
 * login entry.
 */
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
#include "capture/photo/capture_hooks.h"
#include "canvas/page/hub_model.h"
#include "velmara/capture_hookup.h"
#include "velmara/context_diagrams.h"
#include "velmara/desk_hookup.h"
#include "velmara/recognition_hookup.h"
#include "velmara/tutor_column.h"
#include "velmara/developer_windows.h"
#include "velmara/export_outline.h"
#include "velmara/lesson_window.h"
#include "velmara/login_entry.h"
#include "velmara/shell/home_shell.h"
#include "velmara/window_lifecycle.h"

namespace plumo::app {
namespace {

// The login entry or the home shell, as the start-up decision says; the login entry hands over to
// the home shell once it is passed, if it is still what the window shows.
async::Task<void> showFirstScreen(GtkWidget* view, AppState& state, std::function<ui::El(bool)> makeHome) {
  // The view is still without a login page or home shell while this is awaited; the decision may
  // take up to the adoption limit.
  FirstScreen first = co_await decideFirstScreen(state);
  if (!first.showLogin) {
    showThemedRoot(view, plumoApp(state, makeHome(first.showOnboarding)));
    co_return;
  }
  auto loginShown = std::make_shared<bool>(true);
  auto toHome = [view, &state, makeHome, loginShown](bool showOnboarding) {
    // The flag is shared by all copies of toHome, so a second call cannot replace the home shell
    // with a new one.
    if (!*loginShown) return;
    *loginShown = false;
    showThemedRoot(view, plumoApp(state, makeHome(showOnboarding)));
  };
  showThemedRoot(view, plumoApp(state, loginEntry(state, first.showOnboarding, toHome)));
}

}  // namespace

async::Task<void> showRootWhenStarted(GtkWidget* view, std::string dataDir, async::Task<StartupOutcome> startup) {
  StartupOutcome outcome = co_await std::move(startup);
  // Both conditions are needed: the code below dereferences appState(), so a start-up that reports
  // ready without a hub also ends here.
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
    // The lambda handed to ensure answers with the address already read, so the awaiting is over
    // before ensure runs.
    std::optional<std::string> mac = co_await deviceMac();
    DeviceId::ensure(Preferences::instance(), [mac] { return mac; });
  } catch (const std::exception& e) {
    Log::w("Boot", "device id resolve failed", e.what());
  }
  Log::i("Boot", "app start", nlohmann::ordered_json{{"debug", Log::debug}});
  AppState& state = *appState();
  // The hooks are installed before any shell is built, so the first screen with a canvas already
  // finds them in the hub.
  connectWindowLifecycle(view);
  canvas::installStrokeErasing(state);
  installRecognition(state);
  velmara::installDiagramRegions(state);
  velmara::installExportOutliner(state);
  canvas::installShapeSnapping(state);
  velmara::startRequestedEval(state);
  state.captureHooks = capture::photoCaptureHooks();
  canvas::NotebookViewProps notebook{
      .model = canvas::notebookModelFor(state),
      .process = canvas::processStrokeThroughEngine,
      .clock = [] {
        using namespace std::chrono;
        // Milliseconds of a steady clock: they never run backwards, but they are good only for
        // differences and say nothing about the time of day.
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
      }};
  notebook.model->typingInTextField = typingInTextField;
  notebook.onScan = [&state](ui::UiRoot& root) { (void)velmara::scanPageIntoInk(root, state); };
  hookTutorColumn(*notebook.model, state);
  // The lambda takes a copy of notebook, so whatever is set on the props themselves, such as
  // onScan, must be set before this line. The hub is held by reference and has to outlive the
  // shell.
  auto makeHome = [&state, notebook](bool showOnboarding) {
    return canvas::homeShell({.notebook = notebook,
                              .showOnboarding = showOnboarding,
                              .canvasEscape = [&state] { return state.canvasEscape && state.canvasEscape(); },
                              .state = &state,
                              .hooks = deskHooksFor(state),
                              .factories = withLessonWindow(velmara::developerPanelFactories()),
                              .startWindow = velmara::startWindow(),
                              .takePhoto = velmara::takeCameraPhoto});
  };
  co_await showFirstScreen(view, state, std::move(makeHome));
}

}  // namespace plumo::app
