#include "canvas/strokes/stroke_erasing.h"

#include <gtest/gtest.h>

namespace plumo::canvas {
namespace {

using app::BrushTool;
using app::CommittedStroke;
using app::makeStroke;

// A horizontal stroke of n points, 1 unit apart, radius w.
StrokeRef line(int n, double w = 1.0, double y = 100, BrushTool tool = BrushTool::pen, double opacity = 1.0) {
  CommittedStroke s;
  for (int i = 0; i < n; ++i) s.points.push_back({100.0 + i, y, w});
  s.tool = tool;
  s.opacity = opacity;
  s.id = 42;
  return makeStroke(s);
}

TEST(StrokeErasing, CoverageRunsBecomePieces) {
  struct Case {
    const char* name;
    int points;
    std::vector<SP> eraser;
    std::vector<std::pair<double, double>> pieces;  // first and last x of each piece
  } cases[] = {
      {"miss", 20, {{300, 300, 5}, {310, 300, 5}}, {{100, 119}}},
      {"middle cut", 21, {{110, 90, 1}, {110, 110, 1}}, {{100, 107}, {113, 120}}},
      {"whole stroke", 5, {{90, 100, 30}, {130, 100, 30}}, {}},
      {"tap at the start", 10, {{100, 100, 1.5}}, {{103, 109}}},
      // Points 0..3 covered leave a one-point run at the end, which vanishes.
      {"one-point run drops", 5, {{101, 100, 1}}, {}},
  };
  for (const Case& c : cases) {
    StrokeRef s = line(c.points);
    StrokeList out = eraseFromStroke(s, c.eraser);
    ASSERT_EQ(out.size(), c.pieces.size()) << c.name;
    if (c.pieces.size() == 1 && out[0] == s) continue;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_DOUBLE_EQ(out[i]->points.front().x, c.pieces[i].first) << c.name;
      EXPECT_DOUBLE_EQ(out[i]->points.back().x, c.pieces[i].second) << c.name;
      EXPECT_FALSE(out[i]->id) << c.name;
    }
  }
}

TEST(StrokeErasing, CutEndsTaperFromThirtyPercentOverTwoAndAHalfRadii) {
  StrokeRef s = line(21, 2.0);
  StrokeList out = eraseFromStroke(s, {{110, 90, 0}, {110, 110, 0}});
  ASSERT_EQ(out.size(), 2u);
  // First piece (x 100..107, cut after): ramp length 5, from the last point back.
  const auto& a = out[0]->points;
  std::vector<double> expectEnd(8, 2.0);
  expectEnd[7] = 2 * 0.3;
  expectEnd[6] = 2 * (0.3 + 0.7 * 0.2);
  expectEnd[5] = 2 * (0.3 + 0.7 * 0.4);
  expectEnd[4] = 2 * (0.3 + 0.7 * 0.6);
  expectEnd[3] = 2 * (0.3 + 0.7 * 0.8);
  ASSERT_EQ(a.size(), expectEnd.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i].w, expectEnd[i], 1e-12) << i;
  // Second piece (x 113..120, cut before): the mirror image.
  const auto& b = out[1]->points;
  for (size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(b[i].w, expectEnd[b.size() - 1 - i], 1e-12) << i;
}

TEST(StrokeErasing, ShortPiecesAreNotTaperedAndUntouchedEndsKeepWidth) {
  // Cut leaves pieces of 3 points (100..102) and 4 points (108..111 of 12).
  StrokeRef s = line(12, 1.0);
  StrokeList out = eraseFromStroke(s, {{105, 90, 1.5}, {105, 110, 1.5}});
  ASSERT_EQ(out.size(), 2u);
  for (const SP& p : out[0]->points) EXPECT_DOUBLE_EQ(p.w, 1.0);
  ASSERT_EQ(out[1]->points.size(), 4u);
  EXPECT_NEAR(out[1]->points[0].w, 0.3, 1e-12);
  EXPECT_DOUBLE_EQ(out[1]->points[3].w, 1.0);
}

TEST(StrokeErasing, PageReportsOnlyChangedStrokesAndKeepsTheirLook) {
  StrokeList page = {line(10, 1, 100), line(20, 1, 200, BrushTool::highlighter, 0.18), line(0), line(10, 1, 300)};
  // The eraser's box touches stroke 0's box at a corner without covering a point; it cuts stroke 1.
  ErasedPage r = eraseFromPage(page, {{111, 102, 1}, {111, 200, 1}});
  EXPECT_EQ(r.changed, (std::vector<int>{1}));
  ASSERT_EQ(r.pieces.size(), 2u);
  EXPECT_DOUBLE_EQ(r.pieces[0]->points.back().x, 108);
  EXPECT_DOUBLE_EQ(r.pieces[1]->points.front().x, 114);
  for (const auto& piece : r.pieces) {
    EXPECT_EQ(piece->tool, BrushTool::highlighter);
    EXPECT_DOUBLE_EQ(piece->opacity, 0.18);
    EXPECT_FALSE(piece->id);
  }
}

}  // namespace
}  // namespace plumo::canvas
