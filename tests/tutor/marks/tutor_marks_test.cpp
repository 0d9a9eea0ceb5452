/*
 * Checks how annotate texts are read as tutor marks or removals, and how a mark's kind and a row's
 * rectangle become pen strokes. The two readers split the texts between them: one with clear set
 * to true is refused as a mark and gives an anchor to remove instead. The stroke tests compare
 * point counts, widths and positions, and the exact positions are worked out from the one row
 * kRow, so changing that row changes the expected numbers.
 */
#include "tutor/marks/tutor_marks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plumo::app {
namespace {

// The anchor is trimmed and must be a non-blank string, while the kind must match exactly, so Tick
// is refused. A null phrase counts as absent and prints as *. The note is never printed, yet a
// number there still refuses the whole text. Even one blank before the opening brace is enough for
// a refusal.
TEST(TutorMark, ReadsAnnotateTexts) {
  struct Case {
    const char* text;
    std::optional<std::string> shown;  // toString of the mark, none when the text is refused
  } cases[] = {
      {R"({"type":"annotate","anchor":"  p0r12 ","mark":"circle"})", "TutorMark(circle p0r12 *)"},
      {R"({"type":"annotate","anchor":"p2r7","mark":"underline","phrase":"big cat","note":"nice"})",
       "TutorMark(underline p2r7 \"big cat\")"},
      {R"({"type":"annotate","anchor":"p0r1","mark":"tick","phrase":null,"note":null})", "TutorMark(tick p0r1 *)"},
      {R"({"type":"annotate","anchor":"p0r1","mark":"box"})", std::nullopt},
      {R"({"type":"annotate","anchor":"   ","mark":"tick"})", std::nullopt},
      {R"({"type":"annotate","mark":"tick"})", std::nullopt},
      {R"({"type":"annotate","anchor":12,"mark":"tick"})", std::nullopt},
      {R"({"type":"annotate","anchor":"p0r1","mark":"Tick"})", std::nullopt},
      {R"({"type":"annotate","anchor":"p0r1"})", std::nullopt},
      {R"({"type":"annotate","anchor":"p0r1","mark":"tick","note":3})", std::nullopt},
      {R"({"type":"annotate","anchor":"p0r1","mark":"tick","phrase":["a"]})", std::nullopt},
      {R"( {"type":"annotate","anchor":"p0r1","mark":"tick"})", std::nullopt},
      {R"({"type":"draw","anchor":"p0r1","mark":"tick","why":"annotate"})", std::nullopt},
      {R"({"type":"annotate","anchor":"p0r1","mark":"tick")", std::nullopt},
      {R"({"type":"annotate","clear":true,"anchor":"p0r1"})", std::nullopt},
      {R"(["annotate"])", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<TutorMark> mark = TutorMark::tryParse(c.text);
    // Asserted, not expected, because the dereference of c.shown below needs both sides to agree.
    ASSERT_EQ(mark.has_value(), c.shown.has_value()) << c.text;
    if (mark) {
      EXPECT_EQ(mark->toString(), *c.shown) << c.text;
    }
  }
  // Compares the members themselves: the anchor is stored trimmed, and a missing phrase is stored
  // as an empty string, not as the * that toString prints.
  EXPECT_EQ(TutorMark::tryParse(cases[0].text), (TutorMark{"p0r12", TutorMarkKind::circle, ""}));
}

// Only the JSON value true counts as a removal; 1 and false do not. The type is judged by its own
// member, so the word annotate under another key does not help.
TEST(TutorMark, ReadsRemovals) {
  struct Case {
    const char* text;
    std::optional<std::string> anchor;
  } cases[] = {
      {R"({"type":"annotate","clear":true,"anchor":" p3r118 "})", "p3r118"},
      {R"({"type":"annotate","clear":1,"anchor":"p3r118"})", std::nullopt},
      {R"({"type":"annotate","clear":false,"anchor":"p3r118"})", std::nullopt},
      {R"({"type":"annotate","clear":true,"anchor":" "})", std::nullopt},
      {R"({"type":"annotate","clear":true})", std::nullopt},
      {R"({"type":"annotate","anchor":"p3r118","mark":"tick"})", std::nullopt},
      {R"({"type":"other","clear":true,"anchor":"p3r118","x":"annotate"})", std::nullopt},
      {"clear annotate", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TutorMark::clearedAnchor(c.text), c.anchor) << c.text;
}

TEST(TutorMarkKind, NamesInOrder) {
  const char* names[] = {"underline", "highlight", "circle", "strike", "tick", "cross"};
  // The casts rely on the enumerators running from 0 to 5 in the order of names; a kind inserted
  // in the middle shifts those after it.
  for (int i = 0; i < 6; ++i) {
    auto kind = static_cast<TutorMarkKind>(i);
    EXPECT_STREQ(name(kind), names[i]);
    EXPECT_EQ(parseTutorMarkKind(names[i]), kind);
  }
  // Unlike an anchor, a kind's name is not trimmed.
  EXPECT_EQ(parseTutorMarkKind("underline "), std::nullopt);
}

// A row from x 100 to 300 and y 200 to 220: h 20, width 1.2, d 7, centre height 210.
const Rect kRow{100, 200, 300, 220};

TEST(StrokesForMark, ShapesOfEachKind) {
  struct At {
    size_t stroke, index;
    double x, y;
  };
  // Each straight line has 17 points, 16 equal steps, so index 8 is its middle. The circle has 40
  // steps, and every tenth point lies on an axis: 300 + 7 = 307 on the right, 220 + 7 = 227 below.
  // The cross is centred at 307, 210 and reaches 6 each way, which gives 301 to 313 and 204 to
  // 216.
  struct Case {
    TutorMarkKind kind;
    std::vector<size_t> lengths;  // points per stroke
    double width;
    std::vector<At> points;
  } cases[] = {
      {TutorMarkKind::underline, {17}, 1.2, {{0, 0, 100, 221.6}, {0, 8, 200, 221.6}, {0, 16, 300, 221.6}}},
      {TutorMarkKind::highlight, {17}, 14, {{0, 0, 100, 210}, {0, 16, 300, 210}}},
      // the rectangle grown by d, closed: the last point is the first
      {TutorMarkKind::circle, {41}, 1.2,
       {{0, 0, 307, 210}, {0, 10, 200, 227}, {0, 20, 93, 210}, {0, 30, 200, 193}, {0, 40, 307, 210}}},
      // down to the corner and up from it: the corner twice
      {TutorMarkKind::tick, {34}, 1.2, {{0, 0, 307, 210}, {0, 16, 312, 217}, {0, 17, 312, 217}, {0, 33, 322, 201}}},
      // a 6, e 307
      {TutorMarkKind::cross, {17, 17}, 1.2, {{0, 0, 301, 204}, {0, 16, 313, 216}, {1, 0, 313, 204}, {1, 16, 301, 216}}},
  };
  for (const auto& c : cases) {
    auto strokes = strokesForMark(c.kind, kRow);
    // The stroke and point counts are asserted first, since the lookups by stroke and index below
    // would otherwise run out of range.
    ASSERT_EQ(strokes.size(), c.lengths.size()) << name(c.kind);
    for (size_t i = 0; i < strokes.size(); ++i) {
      ASSERT_EQ(strokes[i].size(), c.lengths[i]) << name(c.kind);
      for (const SP& p : strokes[i]) EXPECT_NEAR(p.w, c.width, 1e-9) << name(c.kind);
    }
    for (const At& at : c.points) {
      const SP& p = strokes[at.stroke][at.index];
      EXPECT_NEAR(p.x, at.x, 1e-9) << name(c.kind) << " " << at.stroke << ":" << at.index;
      EXPECT_NEAR(p.y, at.y, 1e-9) << name(c.kind) << " " << at.stroke << ":" << at.index;
    }
  }
  // Compared exactly, without the tolerance used above: the closing point has to be the very same
  // value as the first.
  auto circle = strokesForMark(TutorMarkKind::circle, kRow)[0];
  EXPECT_EQ(circle.back().x, circle.front().x);
  EXPECT_EQ(circle.back().y, circle.front().y);
}

TEST(StrokesForMark, StrikeWaversAcrossTheLineAndEndsOnIt) {
  auto strike = strokesForMark(TutorMarkKind::strike, kRow);
  ASSERT_EQ(strike.size(), 1u);
  ASSERT_EQ(strike[0].size(), 17u);
  EXPECT_NEAR(strike[0].front().y, 210, 1e-9);
  EXPECT_NEAR(strike[0].back().y, 210, 1e-9);
  double widest = 0;
  for (size_t i = 0; i < 17; ++i) {
    EXPECT_NEAR(strike[0][i].x, 100 + 200 * (i / 16.0), 1e-9);  // the waver is across the line only
    EXPECT_LE(std::abs(strike[0][i].y - 210), 1 + 1e-9);
    widest = std::max(widest, std::abs(strike[0][i].y - 210));
  }
  // The bound in the loop alone would also pass a straight line; this makes sure that the line
  // really wavers.
  EXPECT_GT(widest, 0.3);
}

TEST(StrokesForMark, WidthsFollowTheRowHeight) {
  // The numbers fit 0.06 of the height held between 0.9 and 2.6 for the line, and 0.7 of it held
  // between 4 and 64 for the highlight. Height 100 would give 6 and 70 and is cut to 2.6 and 64;
  // height 4 would give 0.24 and 2.8 and is raised to 0.9 and 4.
  struct Case {
    double height, line, highlight;
  } cases[] = {{20, 1.2, 14}, {100, 2.6, 64}, {10, 0.9, 7}, {4, 0.9, 4}, {200, 2.6, 64}};
  for (auto c : cases) {
    Rect r{0, 0, 50, c.height};
    EXPECT_NEAR(strokesForMark(TutorMarkKind::underline, r)[0][0].w, c.line, 1e-9) << c.height;
    EXPECT_NEAR(strokesForMark(TutorMarkKind::highlight, r)[0][0].w, c.highlight, 1e-9) << c.height;
  }
}

TEST(StrokesForMark, NothingForATooNarrowOrFlatRectangle) {
  for (int k = 0; k < 6; ++k) {
    auto kind = static_cast<TutorMarkKind>(k);
    EXPECT_TRUE(strokesForMark(kind, {10, 10, 11, 30}).empty()) << name(kind);
    EXPECT_TRUE(strokesForMark(kind, {10, 10, 50, 10}).empty()) << name(kind);
    // NaN compares false with every number, so a plain check for a height of 0 or less would let
    // it through.
    EXPECT_TRUE(strokesForMark(kind, {10, 10, 50, std::nan("")}).empty()) << name(kind);
    // A width of exactly 1 is refused above, but 1.5 by 0.5 still draws: the height only has to be
    // more than nothing.
    EXPECT_FALSE(strokesForMark(kind, {10, 10, 11.5, 10.5}).empty()) << name(kind);
  }
}

}  // namespace
}  // namespace plumo::app
