// Tutor and student marks drawn on real laid-out paragraphs, pen spans read back as words, margins.
#include "desk/lesson/lesson_marks.h"

#include <gtest/gtest.h>

#include "tests/desk/lesson/paragraph_page.h"

namespace plumo::desk {
namespace {

using app::TutorMarkKind;

// geo reads page, so page has to be declared first.
struct LessonMarksTest : ::testing::Test {
  test::ParagraphPage page;
  LessonGeometry geo{page};
  LessonMarksTest() {
    // Wrapped at 260 px so "flows from hot to cold" spans two lines.
    page.add("p1", 0, 100, "Heat always flows from hot to cold bodies until both are equally warm.", 260);
  }
};

TEST_F(LessonMarksTest, ColoursAndTools) {
  EXPECT_EQ(kTutorMarkColours.highlight, 0x66F6C445u);
  EXPECT_EQ(kTutorMarkColours.ink, 0xCCE2606Au);
  EXPECT_EQ(kStudentMarkColours.highlight, 0x663FC4F6u);
  EXPECT_EQ(kStudentMarkColours.ink, 0xE62A6BD4u);
  // The kind of mark picks both colour and tool: a highlight takes the highlight colour and the
  // highlighter, an underline the ink colour and the pen.
  auto hl = studentMarkStrokes(geo, {{"p1", TutorMarkKind::highlight, "Heat"}});
  ASSERT_FALSE(hl.empty());
  EXPECT_EQ(hl[0].color, 0x663FC4F6u);
  EXPECT_EQ(hl[0].tool, app::BrushTool::highlighter);
  auto ul = tutorMarkStrokes(geo, {app::TutorMark{"p1", TutorMarkKind::underline, "Heat"}});
  ASSERT_FALSE(ul.empty());
  EXPECT_EQ(ul[0].color, 0xCCE2606Au);
  EXPECT_EQ(ul[0].tool, app::BrushTool::pen);
}

TEST_F(LessonMarksTest, CircleOnceAroundLinesUnderlinePerLine) {
  const std::string phrase = "flows from hot to cold";
  // "flows" starts at 12 and "cold" ends at 34, the end not included. Two rectangles mean two
  // lines, which the counts below depend on.
  ASSERT_EQ(geo.spanLineRects("p1", 12, 34).size(), 2u) << "the phrase must wrap for this test";
  auto circle = oneMarkStrokes(geo, "p1", kTutorMarkColours, TutorMarkKind::circle, phrase);
  auto underline = oneMarkStrokes(geo, "p1", kTutorMarkColours, TutorMarkKind::underline, phrase);
  // Only the number of strokes is compared, so the sample rectangle need not match the real span.
  // The circle counts as one mark around both lines, while the underline is drawn once for each.
  EXPECT_EQ(circle.size(), app::strokesForMark(TutorMarkKind::circle, {0, 0, 100, 40}).size());
  EXPECT_EQ(underline.size(), 2 * app::strokesForMark(TutorMarkKind::underline, {0, 0, 100, 20}).size());
  // A phrase that is not in the paragraph, or a block that is not on the page, gives no strokes;
  // it does not fall back to marking the whole paragraph.
  EXPECT_TRUE(oneMarkStrokes(geo, "p1", kTutorMarkColours, TutorMarkKind::underline, "not there").empty());
  EXPECT_TRUE(oneMarkStrokes(geo, "zz", kTutorMarkColours, TutorMarkKind::underline, "Heat").empty());
  // An empty phrase marks the whole paragraph, one underline per line.
  size_t lines = geo.spanLineRects("p1", 0, 70).size();
  // The paragraph is 70 characters long, so the range 0 to 70 above takes in all its lines.
  EXPECT_EQ(oneMarkStrokes(geo, "p1", kTutorMarkColours, TutorMarkKind::underline, "").size(),
            lines * app::strokesForMark(TutorMarkKind::underline, {0, 0, 100, 20}).size());
}

TEST(LessonDrawnMarks, PenSpansReportWholeWords) {
  std::u16string text = u"Heat always flows from hot to cold.";
  // The rectangle is the same for every span; the expected words follow from the block and the
  // character range alone.
  auto span = [](std::string block, int s, int e) {
    AnchoredStroke a;
    a.blockId = std::move(block);
    a.charStart = s;
    a.charEnd = e;
    a.spanAtAnchor = app::Rect{0, 0, 10, 10};
    return a;
  };
  // "always flo|ws": 3 of 5 letters of "flows" covered → the whole word; "H|eat" start keeps "Heat".
  auto marks = drawnMarks({span("p1", 5, 15), span("p1", 1, 4), span("p2", 0, 4), span("p1", 3, 3)}, "p1", text);
  // Two of the four spans give no mark: one belongs to p2, and 3 to 3 covers no character. The
  // others keep their order.
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].toString(), app::StudentMark({"p1", TutorMarkKind::underline, "always flows"}).toString());
  EXPECT_EQ(marks[1].phrase, "Heat");
}

TEST(LessonMarginNotes, SidesInOrder) {
  // These strokes have a block but no character span, as margin ink does. Each runs 10 px to the
  // right of x.
  auto at = [](double x, app::BrushTool tool = app::BrushTool::pen) {
    AnchoredStroke a;
    a.blockId = "p1";
    a.stroke.tool = tool;
    a.stroke.points = {{x, 10, 2}, {x + 10, 20, 2}};
    return a;
  };
  app::Rect block{100, 0, 600, 100};
  // The block spans x 100 to 600, so 650 and 700 fall to its right and 300 over it. The eraser
  // stroke is left out, and "over" comes before "right" although a right-hand stroke is given
  // first.
  auto groups = marginGroups({at(650), at(300), at(700), at(300, app::BrushTool::eraser)}, "p1", block);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].side, "over");
  EXPECT_EQ(groups[0].strokes.size(), 1u);
  EXPECT_EQ(groups[1].side, "right");
  EXPECT_EQ(groups[1].strokes.size(), 2u);
  EXPECT_EQ(marginSide(50, block), "left");
}

}  // namespace
}  // namespace plumo::desk
