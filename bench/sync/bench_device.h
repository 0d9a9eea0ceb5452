// One device for the sync benchmarks: a real state on a fresh temporary data directory (its own
// preferences file), the real engine, the keys, the sync engine with the master key adopted, the
// library opened and a Drema token held. Sync stays off until the benchmark turns it on.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/bridge/engine_lib.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"

namespace plumo::bench {

inline std::unique_ptr<app::AppState> startSyncDevice(const std::string& dir, const std::string& serviceUrl,
                                                      async::FakeScheduler& clock) {
  std::filesystem::create_directories(dir + "/library");
  ::setenv("PLUMO_DATA_DIR", dir.c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);
  app::EngineLib::configure(app::EngineLibOptions{PLUMO_CORVISK_DIR});
  async::runUntilDone(app::EngineLib::instance().init());
  app::Preferences::setPrefix("plumo_bench.");
  app::Preferences::setFilePath(dir + "/preferences.json");
  app::ServiceBases bases = app::serviceBases();
  bases.learningService = serviceUrl;
  app::setServiceBases(bases);
  auto state = std::make_unique<app::AppState>(clock);
  state->preferences = &app::Preferences::instance();
  state->dataDir = dir;
  async::runUntilDone(state->loadKeys());
  state->buildPairing();
  state->buildSyncEngine();
  async::runUntilDone(state->keyManager->adopt(app::KeyBytes(32, 7)));
  async::runUntilDone(state->openLibrary(dir + "/library"));
  state->dremaToken = "bench";
  return state;
}

}  // namespace plumo::bench
