// A recognition evaluation run in the hub, on the real engine with a real notebook in a temporary
// data directory, the fake clock and the process in the CET zone: what the capture file holds,
// going back, finishing early, and what happens when the file cannot be written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/app/state/state_fixture.h"

namespace plumo::app::test {
namespace {

namespace fs = std::filesystem;
using lab::EvalKind;

// 2026-03-01 10:15:02.123456 in CET.
constexpr double kStartMs = 1772356502123.456;

class EvalRun : public StateTest {
 protected:
  EvalRun() {
    if (const char* tz = std::getenv("TZ")) oldTz_ = tz;
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    openLibrary();
    state.dataDir = dir;
    clock.setEpochStart(kStartMs - static_cast<double>(clock.monotonicNow().count()));
  }
  ~EvalRun() override {
    if (oldTz_) ::setenv("TZ", oldTz_->c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }

  void start(int prompts = 3) {
    std::vector<lab::EvalPrompt> list;
    const char* words[] = {"apple", "pear", "plum"};
    for (int i = 0; i < prompts; ++i) list.push_back({"p" + std::to_string(i + 1), words[i % 3], EvalKind::word});
    ASSERT_TRUE(state.startRecognitionEval(std::move(list)));
  }
  // Writes n strokes and returns their stored ids.
  std::vector<int32_t> write(int n) {
    size_t before = strokes().size();
    for (int i = 0; i < n; ++i) run(state.addCommittedStroke(0, lineAt(100 + 40 * static_cast<double>(before + i))));
    std::vector<int32_t> ids;
    for (size_t i = before; i < strokes().size(); ++i) ids.push_back(strokes()[i]->id.value_or(-1));
    return ids;
  }
  std::pair<std::optional<std::string>, std::string> finish() {
    testing::internal::CaptureStdout();
    auto path = run(state.finishRecognitionEval());
    return {path, testing::internal::GetCapturedStdout()};
  }
  static nlohmann::json readJson(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
  }
  static std::vector<int32_t> idsOf(const nlohmann::json& item) { return item["strokeIds"].get<std::vector<int32_t>>(); }
  std::string evalPath(const std::string& suffix = "") const {
    return dir + "/eval/capture-2026-03-01T10-15-02" + suffix + ".json";
  }

 private:
  std::optional<std::string> oldTz_;
};

TEST_F(EvalRun, ThreePromptsWithTheSecondSkippedWriteTheStoredIds) {
  start();
  auto first = write(2);
  state.nextEvalPrompt();
  write(1);  // written, then skipped: the item keeps no ids
  state.nextEvalPrompt(true);
  clock.advance(async::Millis(5000));  // the start time is the run's, not the finish's
  auto third = write(2);
  auto [path, out] = finish();  // the last prompt has strokes: it is completed first

  ASSERT_TRUE(path);
  EXPECT_EQ(*path, evalPath());
  EXPECT_EQ(out, "[eval] wrote 2/3 items to " + *path + "\n");
  auto doc = readJson(*path);
  EXPECT_EQ(doc["v"], 1);
  EXPECT_EQ(doc["notebookId"], state.currentNotebook->id);
  EXPECT_EQ(doc["notebookPath"], state.currentNotebook->path);
  EXPECT_EQ(doc["startedAt"], "2026-03-01T09:15:02.123456Z");
  ASSERT_EQ(doc["items"].size(), 3u);
  EXPECT_EQ(idsOf(doc["items"][0]), first);
  EXPECT_TRUE(idsOf(doc["items"][1]).empty());
  EXPECT_EQ(idsOf(doc["items"][2]), third);
  EXPECT_EQ(doc["items"][1]["promptId"], "p2");
  EXPECT_EQ(doc["items"][1]["expected"], "pear");
  EXPECT_EQ(doc["items"][1]["kind"], "word");
  EXPECT_EQ(doc["items"][2]["pageIdx"], 0);
  // The ids are the rows the notebook stored.
  std::vector<int32_t> stored;
  for (const auto& r : rows()) stored.push_back(r.id);
  EXPECT_EQ(stored.size(), 5u);
  for (int32_t id : first) EXPECT_NE(std::find(stored.begin(), stored.end(), id), stored.end());
  // The run is over.
  EXPECT_FALSE(state.evalSession);
  EXPECT_EQ(state.evalPromptIndex, 0);
  EXPECT_TRUE(state.evalItems.empty());
  EXPECT_FALSE(state.evalStartedAt);
}

TEST_F(EvalRun, BackFromTheThirdPromptKeepsOnlyTheFirstItem) {
  start();
  auto first = write(1);
  state.nextEvalPrompt();
  write(1);
  state.nextEvalPrompt();
  write(1);
  state.previousEvalPrompt();
  EXPECT_EQ(state.evalPromptIndex, 1);
  ASSERT_EQ(state.evalItems.size(), 1u);
  EXPECT_EQ(state.evalItems[0].strokeIds, first);
  EXPECT_TRUE(state.evalStrokeIds.empty());  // the strokes on the page are not attached again
  // Finishing now, with nothing written for the current prompt, leaves it out.
  auto [path, out] = finish();
  ASSERT_TRUE(path) << out;
  auto doc = readJson(*path);
  ASSERT_EQ(doc["items"].size(), 1u);
  EXPECT_EQ(idsOf(doc["items"][0]), first);
  EXPECT_EQ(out, "[eval] wrote 1/1 items to " + *path + "\n");
}

TEST_F(EvalRun, ARunWithoutItemsWritesNothing) {
  start();
  auto [path, out] = finish();
  EXPECT_FALSE(path);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(fs::exists(dir + "/eval"));
  EXPECT_FALSE(state.evalSession);
  // Nothing runs: finishing again, moving on and going back do nothing.
  EXPECT_FALSE(run(state.finishRecognitionEval()));
  state.nextEvalPrompt();
  state.previousEvalPrompt();
  EXPECT_TRUE(state.evalItems.empty());
  // A stroke written with no run records nothing.
  write(1);
  EXPECT_TRUE(state.evalStrokeIds.empty());
}

TEST_F(EvalRun, AllSkippedStillWritesTheFileAndMovingPastTheEndDoesNothing) {
  start(2);
  state.nextEvalPrompt(true);
  state.nextEvalPrompt(true);
  state.nextEvalPrompt(true);  // past the end
  EXPECT_EQ(state.evalItems.size(), 2u);
  auto [path, out] = finish();
  ASSERT_TRUE(path);
  EXPECT_EQ(out, "[eval] wrote 0/2 items to " + *path + "\n");
}

TEST_F(EvalRun, AnUnwritableCaptureIsKeptSoFinishCanBePressedAgain) {
  std::ofstream(dir + "/eval") << "not a folder";  // unwritable even for root
  start();
  auto first = write(1);
  state.nextEvalPrompt();
  auto second = write(1);
  auto [path, out] = finish();
  EXPECT_FALSE(path);
  EXPECT_EQ(out.rfind("[eval] could not write the capture: ", 0), 0u) << out;
  EXPECT_EQ(out.find("[eval] wrote"), std::string::npos);
  // The run is back, with the prompt that finishing completed.
  ASSERT_TRUE(state.evalSession);
  EXPECT_EQ(state.evalSession->size(), 3u);
  EXPECT_EQ(state.evalPromptIndex, 2);
  ASSERT_EQ(state.evalItems.size(), 2u);
  EXPECT_EQ(state.evalItems[1].strokeIds, second);
  EXPECT_EQ(state.evalStartedAt, std::llround(kStartMs * 1000));

  fs::remove(dir + "/eval");
  auto [again, out2] = finish();
  ASSERT_TRUE(again) << out2;
  EXPECT_EQ(*again, evalPath());
  auto doc = readJson(*again);
  ASSERT_EQ(doc["items"].size(), 2u);
  EXPECT_EQ(idsOf(doc["items"][0]), first);
  EXPECT_EQ(doc["startedAt"], "2026-03-01T09:15:02.123456Z");
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir + "/eval")) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

TEST_F(EvalRun, RunsStartedInTheSameSecondKeepBothFiles) {
  for (const char* suffix : {"", "-2", "-3"}) {
    start();
    write(1);
    clock.advance(async::Millis(200));
    auto [path, out] = finish();
    ASSERT_TRUE(path) << out;
    EXPECT_EQ(*path, evalPath(suffix));
    clock.setEpochStart(kStartMs - static_cast<double>(clock.monotonicNow().count()));
  }
  EXPECT_TRUE(fs::exists(evalPath()));
}

TEST_F(EvalRun, AStartWhileARunIsOnOrWithoutPromptsIsRefused) {
  EXPECT_FALSE(state.startRecognitionEval({}));
  EXPECT_FALSE(state.evalSession);
  start();
  write(1);
  EXPECT_FALSE(state.startRecognitionEval({{"x", "y", EvalKind::math}}));
  EXPECT_EQ(state.evalSession->size(), 3u);
  EXPECT_EQ(state.evalStrokeIds.size(), 1u);
}

TEST_F(EvalRun, ErasingAStrokeOfTheCurrentPromptDropsItsId) {
  start();
  auto ids = write(2);
  run(state.removeStrokesAt(0, {0}));
  EXPECT_EQ(state.evalStrokeIds, std::vector<int32_t>{ids[1]});
}

}  // namespace
}  // namespace plumo::app::test
