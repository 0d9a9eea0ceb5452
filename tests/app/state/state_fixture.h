// A fresh AppState on the real engine: a temporary data directory with its own preferences file
// and notebook library, the fake clock for every timer, and helpers to drive the main context.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"
#include "app/bridge/engine_calls.h"
#include "app/state/app_state.h"

namespace plumo::app::test {

// Binds the process's EngineLib to the Corvisk.so of this build (once).
void bindEngine();

template <class T>
T run(async::Task<T>&& task) {
  return async::runUntilDone(task);
}
inline void runUntil(const std::function<bool()>& done) { async::iterateMainContextUntil(done); }

CommittedStroke penStroke(std::vector<SP> points, BrushTool tool = BrushTool::pen);
// A short horizontal stroke at height y with the given point width.
CommittedStroke lineAt(double y, double w = 1.04, BrushTool tool = BrushTool::pen);

class StateTest : public ::testing::Test {
 protected:
  StateTest();
  ~StateTest() override;

  // Opens (and seeds) the library of this test's directory.
  void openLibrary();
  // Rows stored for a page of the open notebook.
  std::vector<bridge::RawStrokeDto> rows(int page = 0);
  const StrokeList& strokes(int page = 0) { return state.strokesByPage[page]; }
  // A second state, new from its constructor, that opens this test's library as a restarted
  // app would (it replaces the engine's open notebook with the same file).
  AppState& reopened();
  // Listens to the state for this test only: the listener goes before the teardown lets late engine
  // replies arrive, so none of them calls into the test body's finished locals.
  void listen(AppState::Listener listener) { listeners.push_back(state.addListener(std::move(listener))); }

  std::string dir;
  std::string libraryDir;
  async::FakeScheduler clock;
  std::unique_ptr<AppState> owned;
  AppState& state;
  std::unique_ptr<AppState> second;
  std::vector<int> listeners;
};

}  // namespace plumo::app::test
