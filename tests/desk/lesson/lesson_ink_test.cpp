// Lesson ink over real laid-out paragraphs: highlighter bands, anchoring, reflow, undo and storage.
#include "desk/lesson/lesson_ink.h"

#include <gtest/gtest.h>

#include "tests/desk/lesson/paragraph_page.h"

namespace plumo::desk {
namespace {

using app::BrushConfig;
using app::BrushTool;

// Points run evenly from x0 to x1, both included, because the step divides by n - 1; n must be at
// least 2. From 720 to 760 with n = 6 the step is 8.
std::vector<app::SP> line(double x0, double x1, double y, int n = 12, double w = 3) {
  std::vector<app::SP> pts;
  for (int i = 0; i < n; ++i) pts.push_back({x0 + (x1 - x0) * i / (n - 1), y, w});
  return pts;
}

// Members are declared in order of use: geo reads page, and ink's callback writes to stored. Each
// store appends the whole list as JSON, so stored.size() counts the stores and stored.back() is
// what a reopened lesson would read.
struct LessonInkTest : ::testing::Test {
  test::ParagraphPage page;
  LessonGeometry geo{page};
  std::vector<std::string> stored;  // each store's JSON
  LessonInk ink{[this](const std::vector<app::AnchoredInk>& list) { stored.push_back(app::encodeAnchoredInkList(list)); }};

  // The tests rely on character offsets in p1: "quick" starts at 4, "brown" ends at 15 and "lazy
  // dog" covers 35 to 43. Changing this sentence means changing those numbers.
  LessonInkTest() {
    page.add("p1", 0, 100, "The quick brown fox jumps over the lazy dog.");
    page.add("p2", 0, 300, "Energy is never made or lost.");
  }
  // Page x of a character boundary of p1's first line.
  double xOf(const std::string& id, int unit) {
    // The layout finds carets by byte while anchors count UTF-16 units, so the offset is converted
    // first. The caret is relative to the block, hence the added box.x.
    auto& b = page.block(id);
    return b.box.x + b.layout->caretRect(b.layout->byteOfUtf16(unit)).x;
  }
  // Half a caret height below the block's top: the middle of the first line, even when the
  // paragraph wraps.
  double midY(const std::string& id) {
    auto& b = page.block(id);
    return b.box.y + b.layout->caretRect(0).height / 2;
  }
};

TEST_F(LessonInkTest, HighlighterBecomesABandOverTheNearestCharacters) {
  // From inside "quick" (q at 4) to just past "brown" (ends at 15).
  double x0 = xOf("p1", 4) + 1, x1 = xOf("p1", 15) - 1;
  // The stroke starts and ends one pixel inside the words and runs 2 px below the middle, so the
  // checks below show it being snapped to character boundaries and straightened.
  ink.commit(line(x0, x1, midY("p1") + 2), {.tool = BrushTool::highlighter}, &geo);
  ASSERT_EQ(ink.strokes().size(), 1u);
  const AnchoredStroke& a = ink.strokes()[0];
  EXPECT_EQ(a.blockId, "p1");
  EXPECT_EQ(a.charStart, 4);
  EXPECT_EQ(a.charEnd, 15);
  // The 12 committed points are replaced by the band's own 21, which makes index 10 the middle
  // one.
  ASSERT_EQ(a.stroke.points.size(), 21u);
  ASSERT_TRUE(a.spanAtAnchor);
  const app::Rect& box = *a.spanAtAnchor;
  EXPECT_NEAR(a.stroke.points.front().x, box.left, 1e-9);
  EXPECT_NEAR(a.stroke.points.back().x, box.right, 1e-9);
  EXPECT_NEAR(a.stroke.points[10].y, (box.top + box.bottom) / 2, 1e-9);
  // The thickness is 0.7 of the span's height, held between 4 and 64: a span 20 px high would give
  // 14.
  EXPECT_NEAR(a.stroke.points[10].w, std::clamp(0.7 * (box.bottom - box.top), 4.0, 64.0), 1e-9);
  EXPECT_EQ(stored.size(), 1u);
}

TEST(LessonInkMath, BandThicknessAndSpanTransforms) {
  EXPECT_DOUBLE_EQ(highlightBand({0, 0, 20, 2})[0].w, 4);
  EXPECT_DOUBLE_EQ(highlightBand({0, 0, 20, 200})[0].w, 64);
  app::CommittedStroke s;
  s.points = {{10, 10, 2}, {30, 20, 2}};
  struct Case {
    app::Rect from, to;
    app::SP first;
  };
  // The stroke's first point lies on the top left corner of `from`, so it must land on the top
  // left corner of `to` whatever the scale. Its w shows the scale: 20 px to 10 px halves 2 to 1,
  // and 20 px to 200 px stops at double, giving 4.
  const Case cases[] = {
      {{10, 10, 30, 20}, {10, 50, 30, 60}, {10, 50, 2}},    // moved only
      {{10, 10, 30, 20}, {0, 0, 20, 10}, {0, 0, 2}},        // same width: shifted
      {{10, 10, 30, 20}, {0, 0, 10, 5}, {0, 0, 1}},         // half as wide
      {{10, 10, 30, 20}, {0, 0, 200, 10}, {0, 0, 4}},       // ten times wider, capped at ×2
      {{10, 10, 15, 20}, {0, 0, 100, 10}, {0, 0, 2}},       // under 8 wide: never scaled
  };
  for (const auto& c : cases) {
    app::CommittedStroke t = transformSpan(s, c.from, c.to);
    EXPECT_NEAR(t.points[0].x, c.first.x, 1e-9);
    EXPECT_NEAR(t.points[0].y, c.first.y, 1e-9);
    EXPECT_NEAR(t.points[0].w, c.first.w, 1e-9);
  }
  // Only y changes: the second point goes from (30, 20) to (30, 25).
  EXPECT_DOUBLE_EQ(shiftY(s, 5).points[1].y, 25);
  EXPECT_DOUBLE_EQ(shiftY(s, 5).points[1].x, 30);
}

TEST_F(LessonInkTest, ReflowMovesSpanInkWithItsWordsAndBlockInkVertically) {
  // A pen underline under "lazy dog" and a note in the margin beside p2.
  double y = midY("p1") + 12;
  ink.commit(line(xOf("p1", 35), xOf("p1", 43), y), {.tool = BrushTool::pen}, &geo);
  // Level with p2 but to the right of its words, so it gets a block and no character span.
  ink.commit(line(720, 760, 312, 6), {.tool = BrushTool::pen}, &geo);
  ASSERT_EQ(ink.strokes().size(), 2u);
  EXPECT_TRUE(ink.strokes()[0].spanAnchored());
  EXPECT_EQ(ink.strokes()[1].blockId, "p2");
  EXPECT_FALSE(ink.strokes()[1].spanAnchored());
  // Has to be read before the reflow, as displayStrokes follows the anchors once they are
  // refreshed.
  auto before = ink.displayStrokes();

  // Narrower: p1 wraps at 300 px, so "lazy dog" moves to another line; p2 moves down 80 px.
  auto& b1 = page.block("p1");
  // geo stays bound to this page, so refilling the page's blocks is enough for it to measure the
  // new layout.
  page.blocks.clear();
  page.add("p1", 0, 100, "The quick brown fox jumps over the lazy dog.", 300);
  page.add("p2", 0, 380, "Energy is never made or lost.");
  (void)b1;
  // The result says whether anything moved, so a second call on the same layout must return false.
  EXPECT_TRUE(ink.refreshAnchors(geo));
  EXPECT_FALSE(ink.refreshAnchors(geo));  // nothing more moved
  auto after = ink.displayStrokes();
  // spanAtAnchor keeps the place where the words were when the ink was drawn, and spanNow is where
  // they are after the refresh. The displayed stroke is mapped from the first to the second.
  const app::Rect& from = *ink.strokes()[0].spanAtAnchor;
  const app::Rect& to = *ink.strokes()[0].spanNow;
  EXPECT_NE(from.top, to.top);
  // The underline's width now over its width before. It may follow the words only within the
  // limits of a half and double.
  double scale = (after[0].points.back().x - after[0].points.front().x) /
                 (before[0].points.back().x - before[0].points.front().x);
  EXPECT_GE(scale, 0.5);
  EXPECT_LE(scale, 2.0);
  // p2 went from y 300 to 380, so its note moves by the same 80 px and keeps its x.
  EXPECT_NEAR(after[1].points[0].y - before[1].points[0].y, 80, 1e-9);
  EXPECT_DOUBLE_EQ(after[1].points[0].x, before[1].points[0].x);
}

TEST_F(LessonInkTest, UndoRedoAndANewStrokeClearsRedo) {
  ink.commit(line(10, 50, 700), {.tool = BrushTool::pen}, &geo);  // below every block: unanchored
  ink.commit(line(10, 50, 720), {.tool = BrushTool::pen}, &geo);
  EXPECT_FALSE(ink.strokes()[0].blockId);
  EXPECT_TRUE(ink.undo());
  EXPECT_EQ(ink.redoList().size(), 1u);
  EXPECT_TRUE(ink.redo());
  EXPECT_EQ(ink.strokes().size(), 2u);
  EXPECT_TRUE(ink.undo());
  ink.commit(line(10, 50, 740), {.tool = BrushTool::pen}, &geo);
  EXPECT_TRUE(ink.redoList().empty());
  // With nothing to redo the call returns false and stores nothing, so the total below is 3
  // commits, 2 undos and 1 redo.
  EXPECT_FALSE(ink.redo());
  EXPECT_EQ(stored.size(), 6u);  // every commit, undo and redo stores
}

TEST_F(LessonInkTest, ReopeningRestoresEveryAnnotation) {
  ink.commit(line(xOf("p1", 4) + 1, xOf("p1", 15) - 1, midY("p1")), {.tool = BrushTool::highlighter, .color = 0x80FFEE00}, &geo);
  ink.commit(line(720, 760, 312, 6), {.tool = BrushTool::pen}, &geo);
  ink.commit(line(10, 50, 900), {.tool = BrushTool::pencil}, &geo);
  LessonInk again;
  // load takes no geometry, so anchorPending has to follow before the blocks can be checked.
  again.load(app::decodeAnchoredInkList(stored.back()));
  again.anchorPending(geo);
  ASSERT_EQ(again.strokes().size(), 3u);
  EXPECT_EQ(again.strokes()[0].blockId, "p1");
  EXPECT_EQ(again.strokes()[0].charStart, 4);
  EXPECT_EQ(again.strokes()[0].stroke.color, 0x80FFEE00u);
  EXPECT_EQ(again.strokes()[1].blockId, "p2");  // attached again by position
  EXPECT_FALSE(again.strokes()[2].blockId);
  auto shown = again.displayStrokes();
  auto first = ink.displayStrokes();
  // The reopened ink must appear at the same height as the ink that was never closed.
  for (size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(shown[i].points[0].y, first[i].points[0].y);
}

TEST(LessonInkStorage, ReadingStoredAnnotations) {
  struct Case {
    const char* json;
    size_t count;
  };
  // `count` is the number of strokes that survive. One bad entry costs only itself: in the last
  // case one of three entries is kept.
  const Case cases[] = {
      {R"({"p":[1,2,3]})", 0},  // not an array: no annotations
      {R"([{"t":9,"p":[1,2,3]}])", 1},
      {R"([{"p":[1,2,3],"b":"p1","cs":1e999,"ce":4},{"p":[4,5,6]}])", 1},  // a non-finite offset: that one skipped
      {R"([{"p":[1,2,3],"b":"p1","cs":-1e300,"ce":1e300}])", 1},            // huge offsets clamp
      {R"([{"p":[1,2]}, 7, {"p":[1,2,3,4]}])", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    LessonInk ink;
    ink.load(app::decodeAnchoredInkList(c.json));
    EXPECT_EQ(ink.strokes().size(), c.count);
  }
  // The count above does not show which tool a stored 9 becomes, so it is checked here.
  LessonInk pan;
  pan.load(app::decodeAnchoredInkList(R"([{"t":9,"p":[1,2,3]}])"));
  EXPECT_EQ(pan.strokes()[0].stroke.tool, BrushTool::pan);
}

TEST_F(LessonInkTest, AFailedStoreIsLoggedAndKeepsTheInk) {
  // This store callback throws each time, so both the commit and the undo below meet the failure.
  // Neither may pass the exception on to its caller.
  LessonInk failing([](const std::vector<app::AnchoredInk>&) { throw std::runtime_error("disk full"); });
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(failing.commit(line(10, 50, 700), {.tool = BrushTool::pen}, &geo));
  EXPECT_NO_THROW(failing.undo());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[lesson] could not store annotations: disk full\n"), std::string::npos);
  EXPECT_EQ(failing.redoList().size(), 1u);  // the undo still happened on screen
}

}  // namespace
}  // namespace plumo::desk
