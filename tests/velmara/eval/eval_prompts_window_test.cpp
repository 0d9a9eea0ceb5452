// "--eval-prompts p.json" in a real window on the test display (fresh data directory): write,
// "Next", write, "Finish" with real pointer events; the capture file holds both prompts with the
// notebook's stored stroke ids, and after a restart the file and those strokes are still there.
// Each start is its own process (the engine and the state hub are process-wide).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/bridge/engine_calls.h"
#include "app/state/app_startup.h"
#include "tests/support/window_app.h"
#include "velmara/developer_windows.h"
#include "velmara/velmara_main.h"

namespace {

namespace fs = std::filesystem;

// Null in the parent run, and "write" or "restart" in a child. The tests use it to decide whether
// they are the parent's or the child's part.
const char* phase() { return std::getenv("PLUMO_EVAL_PHASE"); }

// Gives nullopt while no node matches, so it can be polled until the node appears.
std::optional<plumo::ui::Rect> rectOf(plumo::ui::UiRoot& root, const std::string& role, const std::string& label) {
  auto n = plumo::test::nodeOf(root, role, label);
  return n ? std::optional(n->rect) : std::nullopt;
}

using plumo::test::loopUntil;

// The name becomes the value of the phase variable, and the filter limits the child to the one
// test that acts on it. Both phases get the same dir, which is how the second start finds what the
// first one left.
int runPhase(const std::string& name, const std::string& dir) {
  return plumo::test::runPhaseInChild({.phaseVar = "PLUMO_EVAL_PHASE",
                                       .filter = "EvalPromptsPhase.Run",
                                       .engineLibrary = PLUMO_CORVISK_PATH,
                                       .assets = PLUMO_BUILD_ASSETS,
                                       .limit = std::chrono::seconds(150)},
                                      name, dir);
}

// With the error code, a missing eval folder gives an empty list instead of an exception, so this
// can be polled before anything is written. The order of the paths is unspecified; callers check
// that there is exactly one before they take the first.
std::vector<fs::path> captures(const std::string& data) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data + "/eval", ec)) out.push_back(e.path());
  return out;
}

}  // namespace

TEST(EvalPromptsWindow, TwoPromptsWrittenAndFinishedLandInTheCaptureFile) {
  if (phase() != nullptr) GTEST_SKIP();
  if (auto why = plumo::test::cannotDriveWindows()) GTEST_SKIP() << *why;
  // A returning student, so the app opens on the desk over the notebook.
  const std::string dir = plumo::test::returningStudentDir("plumo-eval");
  // The file lies beside the data directory, where the child looks for it through the parent of
  // PLUMO_DATA_DIR.
  std::ofstream(dir + "/p.json") << R"([{"promptId": "w1", "expected": "hello", "kind": "word"},
                                        {"promptId": "s1", "expected": "Guava is the new Apple.", "kind": "sentence"}])";
  EXPECT_EQ(runPhase("write", dir), 0);
  // Must follow the write phase and come before the folder is removed, since it only reads what
  // that phase stored.
  EXPECT_EQ(runPhase("restart", dir), 0);
  fs::remove_all(dir);
}

TEST(EvalPromptsArgument, ABadFileSaysWhyAndStartsNothing) {
  if (phase() != nullptr) GTEST_SKIP();
  // The process id keeps runs at the same time out of each other's folder.
  const std::string dir = fs::temp_directory_path() / ("plumo-eval-args-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir + "/good.json") << R"([{"promptId": "a", "expected": "x²", "kind": "math"}])";
  std::ofstream(dir + "/object.json") << R"({"promptId": "a"})";
  // Each case pairs the arguments with whether prompts come back and the exact text on stdout. An
  // absent option and a good file both print nothing, so only the flag tells them apart. The file
  // none.json is never created, which gives the "cannot read" case.
  struct Case {
    std::vector<std::string> args;
    bool prompts;
    std::string line;
  } cases[] = {
      {{"--window", "machines"}, false, ""},
      {{"--eval-prompts", dir + "/good.json"}, true, ""},
      {{"--eval-prompts", dir + "/object.json"}, false, "[eval] prompts: expected a JSON array of prompts\n"},
      {{"--eval-prompts", dir + "/none.json"}, false, "[eval] prompts: cannot read " + dir + "/none.json\n"},
      {{"--eval-prompts"}, false, "[eval] prompts: --eval-prompts needs a file\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    auto prompts = plumo::velmara::evalPromptsArgument(c.args);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(prompts.has_value(), c.prompts) << c.line;
  }
  // Parsed once more to compare the content, as the loop only checks whether there is a result.
  auto good = plumo::velmara::evalPromptsArgument({"--eval-prompts", dir + "/good.json"});
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (std::vector<plumo::lab::EvalPrompt>{{"a", "x²", plumo::lab::EvalKind::math}}));
  fs::remove_all(dir);
}

// One start of the app in this process (run by the test above).
TEST(EvalPromptsPhase, Run) {
  if (phase() == nullptr) GTEST_SKIP();
  const std::string data = std::getenv("PLUMO_DATA_DIR");
  const std::string prompts = fs::path(data).parent_path().string() + "/p.json";
  const bool writing = std::string(phase()) == "write";
  // The restart passes no arguments, so an evaluation session found there would have to come from
  // stored data.
  std::vector<std::string> args;
  if (writing) args = {"--eval-prompts", prompts};
  auto app = plumo::test::openApp(args);
  ASSERT_TRUE(app);
  GtkWidget* view = app->view;
  plumo::ui::UiRoot& root = app->root;
  // The state pointer is null until startup has created it, so it is dereferenced only after this
  // wait.
  ASSERT_TRUE(loopUntil([] { return plumo::app::appState() != nullptr; }, std::chrono::seconds(60)));
  plumo::app::AppState& state = *plumo::app::appState();

  // Polls for the node and keeps the rectangle of the last look, so the click lands where the
  // button was found. The lambda returns a value, which rules out ASSERT inside it; it reports
  // with EXPECT and returns false, and the caller's ASSERT_TRUE ends the test.
  auto click = [&](const std::string& role, const std::string& label) {
    std::optional<plumo::ui::Rect> r;
    EXPECT_TRUE(loopUntil([&] { return (r = rectOf(root, role, label)).has_value(); }, std::chrono::seconds(20)))
        << label << "\n" << root.semanticDump();
    if (!r) return false;
    return plumo::test::clickAt(view, *r);
  };
  // One drag makes one stroke: eleven points from x 300 to 500 in steps of 20, with y switching
  // between y and y + 4. For 420 that is 420, 424, 420 and so on.
  auto write = [&](double y) {
    std::vector<plumo::ui::Point> path;
    for (int i = 0; i <= 10; ++i) path.push_back({300.0 + 20 * i, y + (i % 2) * 4});
    return plumo::test::drag(view, path);
  };

  if (writing) {
    ASSERT_TRUE(loopUntil([&] { return state.evalSession.has_value() && state.currentNotebook.has_value(); },
                          std::chrono::seconds(60)));
    ASSERT_NE(plumo::test::drawingAreaOf(view), nullptr);
    // The desk opens over the notebook: its Close shows the page with the prompt bar.
    ASSERT_TRUE(click("button", "Close"));
    // Either the bar itself or its Skip button is enough to show that the prompts are up.
    ASSERT_TRUE(loopUntil([&] { return rectOf(root, "evaluation prompt bar", "").has_value() || rectOf(root, "button", "Skip"); },
                          std::chrono::seconds(20)))
        << root.semanticDump();
    ASSERT_TRUE(write(420));
    // The stroke must be counted before Next is clicked, or it could miss the first prompt.
    ASSERT_TRUE(loopUntil([&] { return state.evalStrokeIds.size() == 1; }, std::chrono::seconds(20))) << root.semanticDump();
    ASSERT_TRUE(click("button primary", "Next"));
    ASSERT_TRUE(loopUntil([&] { return state.evalPromptIndex == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(write(520));
    // The count is 1 again and not 2, because the list holds only the strokes of the prompt now
    // showing.
    ASSERT_TRUE(loopUntil([&] { return state.evalStrokeIds.size() == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(click("button", "Finish"));
    // Waits for both the file and the end of the session before the file is parsed.
    ASSERT_TRUE(loopUntil([&] { return captures(data).size() == 1 && !state.evalSession; }, std::chrono::seconds(20)));
    auto doc = nlohmann::json::parse(std::ifstream(captures(data)[0]));
    ASSERT_EQ(doc["items"].size(), 2u);
    std::vector<int32_t> stored;
    // A stroke that has no stored id yet becomes -1 and so fails the comparison with the file
    // below.
    for (const auto& s : state.strokesByPage[state.currentPage]) stored.push_back(s->id.value_or(-1));
    ASSERT_EQ(stored.size(), 2u);
    // The page lists strokes in the order they were drawn, so the first belongs to the first
    // prompt and the second to the other.
    EXPECT_EQ(doc["items"][0]["strokeIds"], nlohmann::json::array({stored[0]}));
    EXPECT_EQ(doc["items"][1]["strokeIds"], nlohmann::json::array({stored[1]}));
    EXPECT_EQ(doc["items"][1]["expected"], "Guava is the new Apple.");
    EXPECT_EQ(doc["notebookId"], state.currentNotebook->id);
    // Let the writes land before the process ends.
    loopUntil([&] { return state.writeTracker()->idle(); }, std::chrono::seconds(10));
  } else {
    // Unlike the write phase, this waits for the notebook alone, since no session is expected.
    ASSERT_TRUE(loopUntil([&] { return state.currentNotebook.has_value(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(state.evalSession);
    auto files = captures(data);
    ASSERT_EQ(files.size(), 1u);
    auto doc = nlohmann::json::parse(std::ifstream(files[0]));
    // The rows the reopened notebook holds.
    auto rows = plumo::app::storageLoadStrokes(static_cast<uint32_t>(doc["items"][1]["pageIdx"].get<int>()));
    // The rows arrive asynchronously, and get() is called only once done() holds.
    ASSERT_TRUE(loopUntil([&] { return rows.done(); }, std::chrono::seconds(20)));
    std::vector<int32_t> stored;
    for (const auto& r : rows.get()) stored.push_back(r.id);
    ASSERT_EQ(stored.size(), 2u);
    // The file dates from the previous process while the rows were read in this one, so equal ids
    // show that the strokes kept their ids across the restart.
    EXPECT_EQ(doc["items"][0]["strokeIds"], nlohmann::json::array({stored[0]}));
    EXPECT_EQ(doc["items"][1]["strokeIds"], nlohmann::json::array({stored[1]}));
  }
  // Reached only when no ASSERT has failed, because a failed one returns from the test body at
  // once.
  plumo::test::endPhase();
}
