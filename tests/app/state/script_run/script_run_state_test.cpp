/*
 * Checks when a page script is compiled, when its stored bytecode is reused and when it is
 * refused. A fake compiler named through the environment logs its arguments, and the tests count
 * runs from that log. Tasks are driven by stepping the fake clock and the main context together,
 * with short real sleeps for the compiler process. Two further tests cover the math reading guard
 * and the absence of an authoring server.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/bridge/engine_lib.h"
#include "tests/app/state/state_fixture.h"

namespace plumo::app::test {
namespace {

class ScriptRunState : public StateTest {
 protected:
  // Environment variables belong to the whole process, so the destructor unsets them for the next
  // test. The log lies in this test's own directory, so its count starts at zero.
  ScriptRunState() {
    argvLog = dir + "/vesto-argv";
    setenv("PLUMO_VESTO", FAKE_VESTO_PATH, 1);
    setenv("FAKE_VESTO_ARGV", argvLog.c_str(), 1);
    setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1);
  }
  ~ScriptRunState() override {
    for (const char* v : {"PLUMO_VESTO", "FAKE_VESTO_ARGV", "PLUMO_ASSETS_DIR"}) unsetenv(v);
  }
  // Drives the fake clock (the compiler's polling) and the main context (engine replies). The compiler
  // is a process of its own, so each turn also gives it a moment of real time (on a loaded machine a
  // count of turns alone ran out before it had started).
  template <class T>
  T drive(async::Task<T> t) {
    // Each turn adds 10 ms of fake time but only about 200 microseconds of real sleep, so polling
    // timers fire far sooner than on a real clock. The 30 second limit is real time.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !t.done() && std::chrono::steady_clock::now() < end;) {
      clock.advance(async::Millis(10));
      while (g_main_context_iteration(g_main_context_default(), FALSE)) {
      }
      if (!t.done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_TRUE(t.done());
    return t.get();
  }
  int compilerRuns() {
    std::ifstream in(argvLog);
    int runs = 0;
    // Counts the lines that are exactly "--", taking one as the mark of one run. If the log was
    // never created, the first getline fails and the count is 0.
    for (std::string line; std::getline(in, line);) runs += line == "--";
    return runs;
  }
  // Equal revisions make the bytecode fresh; a lower bytecodeRevision, such as 1 against 2, makes
  // it stale.
  ScriptOnPage script(const std::string& key, int revision, std::vector<uint8_t> bytecode, int bytecodeRevision) {
    ScriptOnPage s;
    s.uuid = key;
    s.source = "Drawing.line(0, 0, 1, 1, \"#000000\", 2)\n";
    s.revision = revision;
    s.bytecode = std::move(bytecode);
    s.bytecodeRevision = bytecodeRevision;
    return s;
  }
  ScriptOnPage storedScript(AppState& s) {
    auto rows = drive(storageLoadScripts(0));
    EXPECT_EQ(rows.size(), 1u);
    (void)s;
    return ScriptOnPage::fromDto(rows.at(0));
  }
  std::string argvLog;
};

TEST_F(ScriptRunState, FreshBytecodeNeverRunsTheCompiler) {
  auto run = drive(state.runnableScript(script("ab", 2, {1, 2, 3}, 2)));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->bytecode, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(run->standalone);
  EXPECT_EQ(compilerRuns(), 0);
}

// Runs are keyed as uuid@revision. Since "ab" is a prefix of "abc", dropping old runs by the bare
// uuid would also lose "abc@2"; only "ab@2" may give way to "ab@3".
TEST_F(ScriptRunState, ANewRevisionReplacesOnlyItsOwnScript) {
  drive(state.runnableScript(script("ab", 2, {1}, 2)));
  drive(state.runnableScript(script("abc", 2, {2}, 2)));
  drive(state.runnableScript(script("ab", 3, {3}, 3)));
  std::vector<std::string> keys;
  for (const auto& [k, v] : state.scriptRuns) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ab@3", "abc@2"}));
}

TEST_F(ScriptRunState, WithoutACompilerStaleScriptsDoNotRun) {
  // Overrides the path set by the fixture with one inside the fresh directory, where no such file
  // exists.
  setenv("PLUMO_VESTO", (dir + "/no-vesto").c_str(), 1);
  testing::internal::CaptureStdout();
  auto run = drive(state.runnableScript(script("ab", 2, {1}, 1)));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(run);
  EXPECT_NE(out.find("[script] ab will not run: this script carries no compiled form and there is no compiler on "
                     "this machine"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(", which does not exist)"), std::string::npos) << out;
}

TEST_F(ScriptRunState, StaleBytecodeIsCompiledOnceAndKeptWithTheScript) {
  openLibrary();
  auto id = drive(EngineLib::instance().api().storage_save_script(0, "board", "Drawing.line(0, 0, 1, 1, \"#000000\", 2)",
                                                                  0, 1000.0, "test"));
  ASSERT_GT(id, 0);
  ScriptOnPage s = storedScript(state);
  EXPECT_FALSE(s.hasFreshBytecode());
  auto run = drive(state.runnableScript(s));
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->bytecode.empty());
  EXPECT_EQ(compilerRuns(), 1);
  // The local s is still stale, so only the run kept by the state can spare a second compile.
  drive(state.runnableScript(s));  // the cached run
  EXPECT_EQ(compilerRuns(), 1);

  // A new state starts without the earlier cached run, so an unchanged count here shows that the
  // bytecode was saved with the script row and read back as fresh.
  AppState& again = reopened();
  ScriptOnPage stored = storedScript(again);
  EXPECT_TRUE(stored.hasFreshBytecode());
  EXPECT_EQ(stored.bytecode, run->bytecode);
  EXPECT_TRUE(drive(again.runnableScript(stored)));
  EXPECT_EQ(compilerRuns(), 1);
}

// Setting the flag by hand stands for a fetch in progress. The refused call must leave it set,
// since it belongs to the first fetch, and must not notify listeners.
TEST_F(ScriptRunState, ASecondMathFetchWhileOneRunsIsRefused) {
  state.mathReadingBusy = true;
  int notified = 0;
  listen([&] { ++notified; });
  EXPECT_FALSE(drive(state.fetchMathReading()));
  EXPECT_EQ(notified, 0);
  EXPECT_TRUE(state.mathReadingBusy);
}

TEST_F(ScriptRunState, NoAuthoringServerIsAttached) {
  EXPECT_FALSE(state.authoringEndpoint());
  EXPECT_FALSE(state.authoringServerRunning());
}

}  // namespace
}  // namespace plumo::app::test
