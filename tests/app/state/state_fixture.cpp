/*
 * Builds a throwaway world for each state test and takes it down again. The constructor makes a
 * temporary directory, points the environment and preferences at it, binds the shared engine and
 * hands the preferences to the state. The destructor lets outstanding work settle, then frees the
 * states, closes storage and deletes the directory.
 */
#include "tests/app/state/state_fixture.h"

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/bridge/engine_lib.h"
#include "app/bridge/reply_ports.h"
#include "app/platform/preferences.h"

namespace plumo::app::test {

void bindEngine() {
  // A static initialiser runs once per process, so later fixtures reuse the same loaded engine.
  static bool bound = [] {
    EngineLib::configure(EngineLibOptions{std::filesystem::path(PLUMO_CORVISK_PATH).parent_path().string()});
    async::runUntilDone(EngineLib::instance().init());
    return true;
  }();
  (void)bound;
}

CommittedStroke penStroke(std::vector<SP> points, BrushTool tool) {
  CommittedStroke s;
  s.points = std::move(points);
  s.tool = tool;
  return s;
}

// Four points 40 apart in x, with small offsets in y: for y = 100 the heights are 100, 103, 100
// and 102.
CommittedStroke lineAt(double y, double w, BrushTool tool) {
  return penStroke({{100, y, w}, {140, y + 3, w}, {180, y, w}, {220, y + 2, w}}, tool);
}

namespace {
AppState& makeState(std::unique_ptr<AppState>& owned, async::FakeScheduler& clock) {
  owned = std::make_unique<AppState>(clock);
  return *owned;
}
}  // namespace

// The state member is a reference and must be bound here, which relies on owned and clock being
// declared before it.
StateTest::StateTest() : state(makeState(owned, clock)) {
  char tmpl[] = "/tmp/plumo_state_XXXXXX";
  dir = ::mkdtemp(tmpl);
  libraryDir = dir + "/library";
  std::filesystem::create_directories(libraryDir);
  ::setenv("PLUMO_DATA_DIR", dir.c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);
  Preferences::resetForTests();
  Preferences::setPrefix("plumo_test.");
  Preferences::setFilePath(dir + "/preferences.json");
  bindEngine();
  state.preferences = &Preferences::instance();
}

StateTest::~StateTest() {
  for (int token : listeners) state.removeListener(token);
  // Let engine replies still on their way arrive, and the work they resume finish, before the
  // state goes: a reply resuming a coroutine of a freed state would write into freed memory.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    clock.runDue();
    bool busy = Ports::instance().waitingReplies() > 0;
    while (g_main_context_iteration(g_main_context_default(), FALSE)) busy = true;
    // Ends after a pass in which no reply was waiting and the main context had nothing to
    // dispatch, or once the deadline has passed.
    if (!busy || std::chrono::steady_clock::now() > deadline) break;
    if (Ports::instance().waitingReplies() > 0) g_usleep(1000);
  }
  // Both states go before the storage and preferences they use.
  second.reset();
  owned.reset();
  storageClose();
  Preferences::resetForTests();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void StateTest::openLibrary() { run(state.openLibrary(libraryDir)); }

std::vector<bridge::RawStrokeDto> StateTest::rows(int page) {
  return run(storageLoadStrokes(static_cast<uint32_t>(page)));
}

AppState& StateTest::reopened() {
  // Calling this again destroys the previous second state, so references returned earlier stop
  // being valid.
  second = std::make_unique<AppState>(clock);
  second->preferences = state.preferences;
  run(second->openLibrary(libraryDir));
  return *second;
}

}  // namespace plumo::app::test
