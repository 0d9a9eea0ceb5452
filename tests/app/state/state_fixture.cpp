#include "tests/app/state/state_fixture.h"

#include <glib.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "app/bridge/engine_lib.h"
#include "app/bridge/reply_ports.h"
#include "app/platform/preferences.h"

namespace plumo::app::test {

void bindEngine() {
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

CommittedStroke lineAt(double y, double w, BrushTool tool) {
  return penStroke({{100, y, w}, {140, y + 3, w}, {180, y, w}, {220, y + 2, w}}, tool);
}

namespace {
AppState& makeState(std::unique_ptr<AppState>& owned, async::FakeScheduler& clock) {
  owned = std::make_unique<AppState>(clock);
  return *owned;
}
}  // namespace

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
  // Let engine replies still on their way arrive, and the work they resume finish, before the
  // state goes: a reply resuming a coroutine of a freed state would write into freed memory.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    clock.runDue();
    bool busy = Ports::instance().waitingReplies() > 0;
    while (g_main_context_iteration(g_main_context_default(), FALSE)) busy = true;
    if (!busy || std::chrono::steady_clock::now() > deadline) break;
    if (Ports::instance().waitingReplies() > 0) g_usleep(1000);
  }
  second.reset();
  owned.reset();
  storageClose();
  Preferences::resetForTests();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void StateTest::openLibrary() { run(state.openLibrary(libraryDir)); }

AppState& StateTest::reopened() {
  second = std::make_unique<AppState>(clock);
  second->preferences = state.preferences;
  run(second->openLibrary(libraryDir));
  return *second;
}

StrokeWriteFault::StrokeWriteFault(const std::string& notebookPath, int allowed, Write write) {
  if (sqlite3_open(notebookPath.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  sqlite3_busy_timeout(db_, 10000);
  const std::string on = write == Write::save ? " INSERT ON objects WHEN NEW.type = 3" : " DELETE ON objects WHEN OLD.type = 3";
  const std::string sql = "CREATE TABLE fault_budget (n INTEGER NOT NULL);"
                          "INSERT INTO fault_budget VALUES (" + std::to_string(allowed) + ");"
                          "CREATE TRIGGER fault_refuse BEFORE" + on + " AND (SELECT n FROM fault_budget) <= 0"
                          " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;"
                          "CREATE TRIGGER fault_count AFTER" + on + " BEGIN UPDATE fault_budget SET n = n - 1; END;";
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db_));
}

void StrokeWriteFault::lift() {
  if (db_ == nullptr) return;
  sqlite3_exec(db_, "DROP TRIGGER fault_refuse; DROP TRIGGER fault_count; DROP TABLE fault_budget;", nullptr, nullptr,
               nullptr);
  sqlite3_close(db_);
  db_ = nullptr;
}

std::vector<bridge::RawStrokeDto> StateTest::rows(int page) {
  return run(storageLoadStrokes(static_cast<uint32_t>(page)));
}

}  // namespace plumo::app::test
