/*
 * Brings up the process's single AppState in two stages and reports each stage's result in its own
 * flag. Binding the engine and running init must succeed before the library is tried; a failure
 * there returns early with both flags false. A library failure leaves ready true and the state in
 * place, with the error text for the screen.
 */
#include "app/state/app_startup.h"

#include <memory>

#include "app/bridge/engine_lib.h"
#include "app/log/log.h"
#include "app/platform/data_dir.h"

namespace plumo::app {

namespace {
std::unique_ptr<AppState>& slot() {
  // The scheduler's own static comes first, so at exit the state (and its timers) goes before it.
  [[maybe_unused]] static async::Scheduler& scheduler = async::appScheduler();
  static std::unique_ptr<AppState> state;
  return state;
}
}  // namespace

AppState* appState() { return slot().get(); }

async::Task<StartupOutcome> startAppState(std::string dataDir, std::optional<std::string> chosenLibraryFolder) {
  StartupOutcome outcome;
  std::string failure;
  try {
    auto& engine = EngineLib::instance();
    if (!engine.ready()) co_await engine.init();
    // A repeated call reuses the state already made, so pointers from appState() still hold, but
    // init runs on it again.
    if (!slot()) slot() = std::make_unique<AppState>();
    co_await slot()->init(dataDir);
    outcome.ready = true;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!outcome.ready) {
    outcome.error = failure;
    Log::e("Boot", "start-up stopped", {}, failure);
    co_return outcome;
  }
  try {
    co_await slot()->openLibrary(resolveLibraryDir(dataDir, chosenLibraryFolder));
    outcome.libraryAvailable = true;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!outcome.libraryAvailable) {
    outcome.error = failure;
    Log::e("Boot", "library open failed", nlohmann::ordered_json{{"dataDir", dataDir}, {"stack", ""}}, failure);
  }
  co_return outcome;
}

}  // namespace plumo::app
