// The recognition hookup on the real hub: strokes the student writes become stored rows of the
// page they were written on, through notebook switches, page moves and missing models.
#include <gtest/gtest.h>

#include "app/bridge/engine_calls.h"
#include "tests/canvas/recognition/recognition_fixture.h"
#include "velmara/recognition_hookup.h"

namespace plumo::canvas::test {
namespace {

using app::test::run;

// Holds every reading until the test lets it go; reads "held".
class HeldReader : public Recogniser {
 public:
  std::vector<async::Completer<void>> held;
  async::Task<std::optional<SegmentResult>> recognise(InkSegment s, app::StrokeList) override {
    auto [task, done] = async::makePending<void>();
    held.push_back(done);
    co_await std::move(task);
    co_return SegmentResult{SegmentKind::text, s.box, "held", {}, s.strokeIds, kCtcLabel, {}, 0};
  }
  void releaseAll() {
    auto all = std::move(held);
    for (auto& h : all) h.resolve();
  }
};

class Hub : public RecognitionTest {
 protected:
  void install() { app::installRecognition(state, DeviceSignals{8, 16.0, true}); }
  std::vector<int> ids(int page = 0) {
    std::vector<int> out;
    for (const auto& s : state.strokesByPage[page]) out.push_back(*s->id);
    return out;
  }
};

TEST_F(Hub, WrittenStrokesBecomeOneStoredRow) {
  installCtcAssets();
  install();
  testing::internal::CaptureStdout();
  for (double x : {100.0, 134.0, 168.0}) commit(0, word(x, 200));
  settle();
  const std::string out = testing::internal::GetCapturedStdout();
  auto r = record();
  ASSERT_TRUE(r) << out;
  ASSERT_EQ(r->recognitions.size(), 1u);
  const auto& row = r->recognitions[0];
  EXPECT_EQ(row.kind, 0);
  EXPECT_EQ(std::vector<int>(row.strokeIds.begin(), row.strokeIds.end()), ids());
  // What the tiny model spells for the same ink, asked directly.
  InkInput input = inkInputForIndices({0, 1, 2}, state.strokesByPage[0]);
  EXPECT_EQ(row.text, run(app::inkwriteRecognize(input.points(), input.strokeLengths)).text);
  EXPECT_EQ(row.text, "h");
  EXPECT_EQ(r->modelVersion, kCtcLabel);
  EXPECT_NE(out.find("[recognition] script router unavailable: router weights not downloaded\n"), std::string::npos);
}

TEST_F(Hub, ANotebookSwitchMidDrainWritesNothingIntoTheOtherNotebook) {
  install();
  auto reader = std::make_shared<HeldReader>();
  app::recognitionOf(state).recognisers[SegmentKind::text] = reader;
  commit(0, word(100, 200));
  const auto first = *state.currentNotebook;
  run(state.createNotebook(0xFF336699, "Other", "maths"));
  commit(0, word(100, 400));  // the other notebook's page 0
  settle();
  ASSERT_EQ(reader->held.size(), 1u);
  // Now switch back while that pass is reading, and let it finish.
  run(state.openNotebook(first));
  reader->releaseAll();
  settle();
  EXPECT_FALSE(record());
  run(state.openNotebook(
      *std::find_if(state.notebooks.begin(), state.notebooks.end(), [&](const auto& n) { return n.id != first.id; })));
  EXPECT_FALSE(record());
  EXPECT_FALSE(app::recognitionOf(state).draining());
}

TEST_F(Hub, APageMovedDuringItsPassIsReadAgainAtItsNewPlace) {
  install();
  auto reader = std::make_shared<HeldReader>();
  app::recognitionOf(state).recognisers[SegmentKind::text] = reader;
  run(state.addPage());
  commit(1, word(100, 200));
  const std::vector<int> written = ids(1);
  settle();
  ASSERT_EQ(reader->held.size(), 1u);
  run(state.reorderPage(1, 0));
  reader->releaseAll();
  settle();
  ASSERT_EQ(reader->held.size(), 1u);  // read again
  reader->releaseAll();
  settle();
  auto moved = record(0);
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->recognitions.size(), 1u);
  EXPECT_EQ(std::vector<int>(moved->recognitions[0].strokeIds.begin(), moved->recognitions[0].strokeIds.end()),
            written);
  EXPECT_FALSE(record(1));
}

TEST_F(Hub, MathsAndTamilReadingsInFlightTogetherEachUseTheirOwnModel) {
  installCtcAssets();
  installScriptRouter("script_tamil.onnx");
  installVisionStore("tessary-tamil", "step_the.onnx");
  installVisionStore("tessary-mathdigits", "step_deva.onnx");
  install();
  ASSERT_EQ(app::recognitionOf(state).policy().concurrency, 2);
  // A maths shape (bottoms far apart, 40 high) above a line of writing.
  commit(0, app::test::penStroke({{100, 100, 0}, {104, 140, 0}}));
  commit(0, app::test::penStroke({{108, 100, 0}, {118, 105, 0}}));
  commit(0, word(100, 400));
  settle();
  // On a loaded machine the pass can still be reading when every engine reply has landed: wait for it.
  app::test::runUntil([&] { return !app::recognitionOf(state).draining(); });
  settle();
  auto r = record();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->recognitions.size(), 2u);
  EXPECT_EQ(r->recognitions[0].kind, 1);
  EXPECT_EQ(r->recognitions[0].text, "\u093f\u0915");  // the digits model, read as Latin
  EXPECT_EQ(r->recognitions[1].kind, 0);
  EXPECT_EQ(r->recognitions[1].text, "the\u00e9");  // the Tamil model
  EXPECT_EQ(r->modelVersion, "tessary-latin-v0.2.1+tessary-tamil-v0.2.1");
}

TEST_F(Hub, WithoutModelsTheNotebookStaysUsableAndNothingRetries) {
  install();
  testing::internal::CaptureStdout();
  for (int i = 0; i < 8; ++i) commit(0, word(40 + (i % 4) * 160, 100 + (i / 4) * 200));
  commit(0, app::test::penStroke({{100, 700, 0}, {104, 740, 0}}));
  commit(0, app::test::penStroke({{108, 700, 0}, {118, 705, 0}}));
  settle();
  EXPECT_EQ(rows().size(), 10u);
  run(state.undo());
  settle();
  EXPECT_EQ(rows().size(), 9u);
  const auto first = *state.currentNotebook;
  run(state.createNotebook(0xFF336699, "Other", "maths"));
  commit(0, word(40, 100));
  settle();
  run(state.openNotebook(first));
  EXPECT_EQ(state.strokesByPage[0].size(), 9u);
  settle(std::chrono::seconds(60));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(record());
  auto count = [&](const std::string& line) {
    size_t n = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("[router] unavailable ("), 1u) << out;
  EXPECT_EQ(count(" — falling back to thresholds\n"), 1u);
  EXPECT_EQ(count("[recognition] script router unavailable: router weights not downloaded\n"), 1u);
  EXPECT_EQ(count("[recognition] text model unavailable on this platform: "), 1u);
  EXPECT_EQ(count("[recognition] vision weights not present at "), 1u);
  EXPECT_FALSE(app::recognitionOf(state).draining());
  EXPECT_TRUE(app::recognitionOf(state).queue().pendingPages().empty());
}


// Answers each reading with the next of its texts; "!" throws instead.
class ScriptedReader : public Recogniser {
 public:
  explicit ScriptedReader(std::vector<std::string> texts) : texts_(std::move(texts)) {}
  int calls = 0;
  async::Task<std::optional<SegmentResult>> recognise(InkSegment s, app::StrokeList) override {
    const std::string text = texts_.at(static_cast<size_t>(calls++) % texts_.size());
    if (text == "!") throw std::runtime_error("reader failed");
    co_return SegmentResult{s.kind, s.box, text, {}, s.strokeIds, kCtcLabel, {}, 0};
  }

 private:
  std::vector<std::string> texts_;
};

TEST_F(Hub, InkReadAsTextJoinsTheTrimmedReadingsOfItsSegments) {
  install();
  struct Case {
    std::vector<std::string> readings;
    int lines;  // words on lines far apart: one segment each
    std::string want;
  } cases[] = {
      {{"  two "}, 0, ""},                   // no strokes: nothing is read
      {{"  two ", "lines"}, 2, "two lines"},
      {{"   ", "kept"}, 2, "kept"},           // a blank reading adds nothing
      {{"!", "after"}, 2, "after"},           // a failing reader leaves its segment out
  };
  for (const auto& c : cases) {
    auto reader = std::make_shared<ScriptedReader>(c.readings);
    app::recognitionOf(state).recognisers = {{SegmentKind::text, reader}};
    std::vector<app::CommittedStroke> strokes;
    for (int line = 0; line < c.lines; ++line) strokes.push_back(word(100, 200 + 300 * line));
    EXPECT_EQ(run(state.readInkText(strokes)), c.want) << c.want;
    EXPECT_EQ(reader->calls, c.lines) << c.want;
  }
}

}  // namespace
}  // namespace plumo::canvas::test
