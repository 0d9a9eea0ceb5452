// The whiteboard validator on frames built in a few lines, with text boxes pinned by a measurer.
#include "lab/whiteboard_validator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace plumo::lab {
namespace {

using namespace tutor;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Each text measures as pinned here (unknown texts measure 0 × 0).
class PinnedMeasurer : public TextMeasurer {
 public:
  std::map<std::string, TextSize> sizes;
  // Keeps the sizes in the order they were asked for. It is mutable because measure is const.
  mutable std::vector<double> sizesAsked;
  TextSize measure(const std::string& text, const std::string&, int, bool, double size, double) const override {
    sizesAsked.push_back(size);
    auto it = sizes.find(text);
    // An unpinned text has an empty box, so it can't cause an overlap by accident.
    return it == sizes.end() ? TextSize{} : it->second;
  }
};

// The default colour is valid, so an issue on such a rectangle comes from its geometry.
DrawCmd rect(double x, double y, double w, double h, std::string color = "#112233") {
  return DrawCmd_Rect{x, y, w, h, std::move(color), true, 1};
}
DrawCmd line(double x1, double y1, double x2, double y2) { return DrawCmd_Line{x1, y1, x2, y2, "#000000", 2, 0, 0}; }
// The size of 20 has no effect on the box here, because the pinned measurer ignores it.
DrawCmd text(std::string t, double x, double y) { return DrawCmd_SimpleText{x, y, std::move(t), "#000000", 20}; }
// Sits well inside the board, so only the colour can raise an issue.
DrawCmd circle(std::string color) { return DrawCmd_Circle{100, 100, 10, std::move(color), true, 1}; }

std::vector<std::string> messages(const ValidationReport& r) {
  std::vector<std::string> out;
  for (const auto& i : r.issues) out.push_back(i.message);
  return out;
}

// Each call uses a new validator that borrows the fixture's measurer, so no report carries over to
// the next. The pinned sizes and the list of asked sizes do last for the whole test.
class Validator : public ::testing::Test {
 protected:
  ValidationReport validate(const std::vector<DrawCmd>& frame) {
    WhiteboardValidator v;
    v.measurer = &measurer;
    return v.validate(frame);
  }
  PinnedMeasurer measurer;
};

// Comparing the whole JSON text also fixes the order of the keys, the zero counts for the other
// kinds, and the absence of a rect on an issue that has no place on the board.
TEST_F(Validator, AnEmptyFrameIsOneErrorAndNothingElse) {
  EXPECT_EQ(validate({}).toJson().dump(),
            R"({"cmdCount":0,"issueCount":1,"errorCount":1,"byKind":{"offCanvas":0,"overlap":0,"empty":1,"badValue":0},)"
            R"("issues":[{"kind":"empty","severity":"error","message":"Frame has no draw commands."}]})");
}

TEST_F(Validator, ACleanFrameHasZeroCountsAndNoIssues) {
  auto r = validate({rect(10, 10, 100, 50)});
  EXPECT_EQ(r.toJson().dump(),
            R"({"cmdCount":1,"issueCount":0,"errorCount":0,"byKind":{"offCanvas":0,"overlap":0,"empty":0,"badValue":0},"issues":[]})");
}

// From x 10 a width of -20 reaches back to -10. The edges are sorted before the check, so the
// reported box starts at -10 with a positive width of 20.
TEST_F(Validator, ANegativeWidthMovesTheLeftEdgeOffTheBoard) {
  auto r = validate({rect(10, 10, -20, 5)});
  ASSERT_EQ(r.issues.size(), 1u);
  EXPECT_EQ(r.issues[0].message, "#0 Rect extends off-canvas (left -10).");
  EXPECT_EQ(r.issues[0].severity, IssueSeverity::warning);
  EXPECT_EQ(r.toJson()["issues"][0]["rect"].dump(), R"({"x":-10.0,"y":10.0,"w":20.0,"h":5.0})");
}

// The board is 1024 by 768, and an edge may pass it by 1 unit without an issue. A right edge at
// 1025 is accepted, while 1025.4 is reported as 1px over after rounding. A bottom edge at 800 is
// 32 over, and a top of -2.5 rounds away from zero to -3.
TEST_F(Validator, EdgesPassedByMoreThanTheTolerance) {
  struct Case {
    DrawCmd cmd;
    std::string message;  // "" for none
  } cases[] = {
      {rect(-1, 10, 50, 50), ""},
      {rect(1000, 10, 25, 50), ""},
      {rect(1000, 10, 25.4, 50), "#0 Rect extends off-canvas (right 1px over)."},
      {rect(1000, 10, 54, 50), "#0 Rect extends off-canvas (right 30px over)."},
      {rect(-12, 700, 50, 100), "#0 Rect extends off-canvas (left -12, bottom 32px over)."},
      {rect(10, -2.5, 50, 50), "#0 Rect extends off-canvas (top -3)."},
      // Finite but far beyond a 64-bit integer: bounded, not converted as they stand.
      {rect(-1e300, 10, 1e300, 50), "#0 Rect extends off-canvas (left -1000000000000000)."},
      {rect(10, 10, 1e300, 50), "#0 Rect extends off-canvas (right 1000000000000000px over)."},
  };
  for (const auto& c : cases) {
    auto r = validate({c.cmd});
    EXPECT_EQ(messages(r), c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message})
        << c.message;
  }
}

// A level line has no height and a polygon without points has no extent, so neither gives the
// frame any area.
TEST_F(Validator, ZeroSizeContentIsAnErrorUnlessAValueIsBad) {
  EXPECT_EQ(messages(validate({line(10, 100, 500, 100)})),
            std::vector<std::string>{"Frame renders only zero-size content."});
  EXPECT_EQ(messages(validate({DrawCmd_Polygon{{}, "#000000", true}})),
            std::vector<std::string>{"Frame renders only zero-size content."});
  // The first three lines have no area either, but the infinite coordinate in the fourth is the
  // more useful report and replaces the general one.
  EXPECT_EQ(messages(validate({line(0, 1, 5, 1), line(3, 0, 3, 9), line(0, 4, 9, 4), line(0, 0, kInf, 4)})),
            std::vector<std::string>{"#3 Line: non-finite coordinate"});
}

// Each command reports one bad value at most, so the order of the checks shows. The polygon has a
// bad point and a bad colour, and the point wins. The gradient path with an infinite size and a
// single stop reports the stop.
TEST_F(Validator, BadValuesNameTheFirstFailingCheck) {
  // Each gradient breaks one rule: too few stops, a stop whose colour can't be read, or an
  // infinite coordinate.
  GradDto oneStop{"linear", 0, 0, 10, 10, {{0, "#000000"}}};
  GradDto badStop{"linear", 0, 0, 10, 10, {{0, "#000000"}, {1, "blue"}}};
  GradDto badGeometry{"linear", 0, kInf, 10, 10, {{0, "#000000"}, {1, "#ffffff"}}};
  std::vector<PathSeg> segs{{"M", {0, 0}}, {"L", {10, 10}}};
  struct Case {
    DrawCmd cmd;
    std::string message;
  } cases[] = {
      {circle("red"), "#0 Circle: unparseable colour \"red\""},
      {DrawCmd_Polygon{{{0, 0}, {std::nan(""), 1}}, "red", true}, "#0 Polygon: non-finite polygon point"},
      {DrawCmd_FilledPath{0, 0, "#000000", {{"M", {0, kInf}}}}, "#0 FilledPath: non-finite path point"},
      {DrawCmd_GradientPath{segs, 0, 0, 1, 1, oneStop}, "#0 GradientPath: gradient needs \xE2\x89\xA5" "2 stops (has 1)"},
      {DrawCmd_GradientPath{segs, 0, 0, 1, 1, badStop}, "#0 GradientPath: unparseable gradient colour \"blue\""},
      {DrawCmd_GradientPath{segs, 0, 0, 1, 1, badGeometry}, "#0 GradientPath: non-finite gradient geometry"},
      {DrawCmd_GradientPath{segs, 0, 0, kInf, 1, oneStop}, "#0 GradientPath: gradient needs \xE2\x89\xA5" "2 stops (has 1)"},
      {DrawCmd_NativeText{0, 0, "x", "#000000", "", 20, 400, false, kInf, "left", 1}, "#0 Text: non-finite coordinate"},
      {DrawCmd_Image{"a.png", 0, 0, kInf, 5, 1}, "#0 Image: non-finite coordinate"},
  };
  for (const auto& c : cases) EXPECT_EQ(messages(validate({c.cmd})), std::vector<std::string>{c.message});
}

TEST_F(Validator, ColourTextsThePainterReads) {
  // Six or eight hex digits are accepted, and so are spaces inside rgba and components beyond
  // their usual range.
  for (const char* good : {"#1a2b3c", "#801a2b3c", "rgba( 1 , 2 , 3 , 0.5 )", "rgba(300, 0, 0, 9)"})
    EXPECT_TRUE(validate({circle(good)}).issues.empty()) << good;
  // The last text has six characters after the hash, but one is a sign. A general number parser
  // would accept it, so each character has to be checked as a hex digit.
  for (const char* bad : {"#fff", "#12345g", "rgb(1,2,3)", "rgba(1,2,3)", "rgba(1,2,3,)", "red", "", "#-12345"})
    EXPECT_EQ(validate({circle(bad)}).countOf(IssueKind::badValue), 1) << bad;
}

TEST_F(Validator, TextOverlapsCountFromEighteenPercentOfTheSmallerBox) {
  measurer.sizes = {{"a", {100, 10}}, {"b", {100, 10}}, {"dot", {0.5, 0.5}}};
  // The first box spans 0 to 100 and the second 82 to 182, so they share 18 by 10, or 180 of 1000
  // square units. That is exactly 18%, which already counts.
  auto r = validate({text("a", 0, 0), text("b", 82, 0)});
  EXPECT_EQ(messages(r), std::vector<std::string>{"Text #0 and #1 overlap (18%)."});
  EXPECT_EQ(r.issues[0].rect, (Box{0, 0, 100, 10}));
  // A box holds its left, top, right and bottom edges, so the third number is 82 + 100 and not a
  // width.
  EXPECT_EQ(r.issues[0].rect2, (Box{82, 0, 182, 10}));
  EXPECT_TRUE(validate({text("a", 0, 0), text("b", 83, 0)}).issues.empty());  // 17 %
  EXPECT_TRUE(validate({text("a", 0, 0), text("b", 100, 0)}).issues.empty());  // touching
  EXPECT_TRUE(validate({text("a", 0, 0), text("b", 0, 10)}).issues.empty());
  // A box under one square unit counts as 1: 0.25 of it covered is 25 %.
  EXPECT_EQ(messages(validate({text("a", 0, 0), text("dot", 99.5, 0)})),
            std::vector<std::string>{"Text #0 and #1 overlap (25%)."});
}

// Issues of single commands come first, in frame order. The overlap comes last although both of
// its texts stand before the rectangle. The rectangle ends at 1050, 26 past the edge, and the
// texts share 90 of their 100 units.
TEST_F(Validator, IssuesComeInCommandOrderThenOverlaps) {
  measurer.sizes = {{"a", {100, 10}}};
  auto r = validate({text("a", 0, 0), circle("red"), text("a", 10, 0), rect(1000, 0, 50, 5)});
  EXPECT_EQ(messages(r), (std::vector<std::string>{"#1 Circle: unparseable colour \"red\"",
                                                    "#3 Rect extends off-canvas (right 26px over).",
                                                    "Text #0 and #2 overlap (90%)."}));
  // Only the colour is an error; the off-canvas and overlap issues are warnings.
  EXPECT_EQ(r.errorCount(), 1);
  EXPECT_EQ(r.cmdCount, 4);
}

// Each text is measured once, in command order. The huge size is cut to the maximum and the
// negative one is raised to 0 before the measurer sees them.
TEST_F(Validator, TextSizesAreMeasuredClampedSoPangoNeverOverflows) {
  validate({DrawCmd_SimpleText{0, 0, "x", "#000000", 1e300}, DrawCmd_SimpleText{0, 0, "y", "#000000", -5}});
  EXPECT_EQ(measurer.sizesAsked, (std::vector<double>{kMaxMeasuredSize, 0}));
}

// No measurer is set here, so the validator's own one lays out real text. Font metrics differ
// between machines, hence the loose lower bounds instead of exact sizes.
TEST(BoardMeasurer, LaysTextOutLikeThePainter) {
  WhiteboardValidator v;
  // Starting at x 1000 leaves 24 units to the right edge, so this text is sure to run over and
  // give an issue with a box.
  auto r = v.validate({DrawCmd_SimpleText{1000, 10, "Hello world", "#000000", 40},
                       DrawCmd_NativeText{0, 0, "huge", "#000000", "", 1e300, 400, false, 1e300, "left", 1}});
  ASSERT_GE(r.issues.size(), 1u);
  ASSERT_TRUE(r.issues[0].rect);
  EXPECT_GT(r.issues[0].rect->width(), 100);
  EXPECT_GT(r.issues[0].rect->height(), 20);
  // Not each issue carries a box. Those that do must stay finite, even with a text size and line
  // width of 1e300.
  for (const auto& i : r.issues)
    if (i.rect) {
      EXPECT_TRUE(std::isfinite(i.rect->right) && std::isfinite(i.rect->bottom));
    }
}

}  // namespace
}  // namespace plumo::lab
