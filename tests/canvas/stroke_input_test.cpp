/*
 * Checks the way from a pointer position to a finished stroke. The page geometry gives the scale
 * and spacing, the hit test turns a position into a page and a point on it, and StrokeInput
 * gathers such points from drawStart through drawUpdate until drawEnd returns a stroke to commit,
 * a path to erase along, or nothing.
 */
#include "canvas/page/stroke_input.h"

#include <gtest/gtest.h>

namespace plumo::canvas {
namespace {

using app::BrushConfig;
using app::BrushSize;
using app::BrushTool;

// The page takes what the whiteboard leaves, 1280 - 512 = 768, which is scale 1. The view gets 800
// - 66 = 734. A column has one gap fewer than pages, so a single page adds none.
TEST(PageGeometry, FollowsScreenWidthLessTheWhiteboard) {
  PageGeometry g = PageGeometry::compute(1280, 800, 10, 512);
  EXPECT_DOUBLE_EQ(g.pageWidth, 768);
  EXPECT_DOUBLE_EQ(g.scale, 1);
  EXPECT_DOUBLE_EQ(g.pageHeight, 1024);
  EXPECT_DOUBLE_EQ(g.pageGap, 60);
  EXPECT_DOUBLE_EQ(g.viewTop, 66);
  EXPECT_DOUBLE_EQ(g.viewHeight, 734);
  EXPECT_DOUBLE_EQ(g.columnHeight(1), 1024);
  EXPECT_DOUBLE_EQ(g.columnHeight(3), 3 * 1024 + 2 * 60);
}

TEST(PageGeometry, HitTestIncludesPageEdgesAndSkipsGaps) {
  struct Case {
    double cx, cy;
    std::optional<int> page;
    double x, y;
  } cases[] = {
      {0, 0, 0, 0, 0},          {768, 1024, 0, 768, 1024}, {768.01, 10, std::nullopt, 0, 0},
      {10, 1030, std::nullopt, 0, 0}, {10, 1084, 1, 10, 0}, {-0.01, 10, std::nullopt, 0, 0},
      {10, 3 * 1084.0, std::nullopt, 0, 0},  // past the last of three pages
  };
  for (const auto& c : cases) {
    // Cases are in unscaled units and the call doubles them, so the hit must divide the scale out
    // again. Pages repeat every 1024 + 60 = 1084 units: 1084 is the top of page 1, while 1030 is
    // in the gap.
    auto hit = hitPage(c.cx * 2, c.cy * 2, 2048, 120, 2, 3);
    ASSERT_EQ(hit.has_value(), c.page.has_value()) << c.cx << "," << c.cy;
    if (!hit) continue;
    EXPECT_EQ(hit->page, *c.page);
    EXPECT_DOUBLE_EQ(hit->x, c.x);
    EXPECT_DOUBLE_EQ(hit->y, c.y);
  }
  // With no page height and no gap the pitch is zero, so the hit test must answer with no page.
  EXPECT_FALSE(hitPage(1, 1, 0, 0, 1, 3));
}

// Supplies StrokeInput with a settable clock and a point maker that logs its arguments. Each
// returned point has maxR as its width, so a test can see that radius in the result. The lambdas
// hold this, so a Harness must stay where it was built.
struct Harness {
  int64_t now = 1000;
  std::vector<std::vector<RawSample>> calls;
  std::vector<std::pair<double, double>> bounds;
  PageGeometry g = PageGeometry::compute(768, 1000, 0, 0);
  StrokeInput input{[this](const std::vector<RawSample>& raw, double maxR, double minR) {
                      calls.push_back(raw);
                      bounds.emplace_back(maxR, minR);
                      std::vector<app::SP> out;
                      for (const auto& s : raw) out.push_back({s.x, s.y, maxR});
                      return out;
                    },
                    [this] { return now; }};
  // Content y of a point on page p.
  double at(int page, double y) const { return page * g.pitch + y; }
};

TEST(StrokeInput, EverySampleResendsTheWholeStrokeWithMaxRThenMinR) {
  Harness h;
  BrushConfig pen{BrushTool::pen, BrushSize::medium, 0xFF112233};
  h.input.drawStart(100, h.at(1, 200), h.g, 3, pen);
  h.now += 16;
  h.input.drawUpdate(110, h.at(1, 210), h.g, 3, pen);
  h.input.drawUpdate(120, h.at(2, 10), h.g, 3, pen);  // another page: dropped
  h.input.drawUpdate(120, h.at(1, 1030), h.g, 3, pen);  // the gap: dropped
  // Only the start and the first update reach the point maker. The second call holds both samples,
  // with times counted from the stroke's start: 1016 - 1000 = 16.
  ASSERT_EQ(h.calls.size(), 2u);
  EXPECT_EQ(h.calls[1].size(), 2u);
  EXPECT_DOUBLE_EQ(h.calls[1][1].t, 16);
  EXPECT_NEAR(h.bounds[0].first, 1.04, 1e-12);
  EXPECT_NEAR(h.bounds[0].second, 0.56, 1e-12);
  ASSERT_TRUE(h.input.penPosition());
  // The pen position is a fraction of the page width, so it does not depend on the scale.
  EXPECT_DOUBLE_EQ(h.input.penPosition()->fx, 110.0 / 768);

  auto out = h.input.drawEnd(pen);
  auto* commit = std::get_if<CommitStroke>(&out);
  ASSERT_NE(commit, nullptr);
  EXPECT_EQ(commit->page, 1);
  EXPECT_EQ(commit->stroke.points.size(), 2u);
  EXPECT_EQ(commit->stroke.color, 0xFF112233u);
  EXPECT_DOUBLE_EQ(commit->stroke.opacity, 1.0);
  EXPECT_FALSE(commit->stroke.id);
  // Ending the stroke must empty the live points, the raw samples and the pen position, or the
  // next one would begin with leftovers.
  EXPECT_TRUE(h.input.live().empty());
  EXPECT_TRUE(h.input.raw().empty());
  EXPECT_FALSE(h.input.penPosition());
}

TEST(StrokeInput, EraserDragErasesAndNeverCommits) {
  Harness h;
  BrushConfig eraser{BrushTool::eraser, BrushSize::small, 0};
  h.input.drawStart(100, 100, h.g, 1, eraser);
  auto out = h.input.drawEnd(eraser);
  auto* erase = std::get_if<EraseAlong>(&out);
  ASSERT_NE(erase, nullptr);
  // The width is the maxR asked for the small eraser, passed through by the harness; a single
  // sample is enough to erase.
  EXPECT_NEAR(erase->path[0].w, 10.4, 1e-12);
}

TEST(StrokeInput, DragFromTheGapStartsNothingButLaterSamplesJoinThePreviousPage) {
  Harness h;
  BrushConfig highlighter{BrushTool::highlighter, BrushSize::medium, 0xFFF6C445};
  h.input.drawStart(10, h.at(0, 100), h.g, 2, highlighter);
  h.input.drawEnd(highlighter);
  h.now += 500;
  h.input.drawStart(10, h.at(0, 1040), h.g, 2, highlighter);  // in the gap
  EXPECT_TRUE(h.input.live().empty());
  // The gap start set no page and no start time, so those of the first stroke still stand: the
  // later sample is accepted on page 0 and timed 1500 - 1000 = 500.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(h.input.drawEnd(highlighter)));
  h.input.drawUpdate(10, h.at(0, 50), h.g, 2, highlighter);
  ASSERT_EQ(h.input.raw().size(), 1u);
  EXPECT_DOUBLE_EQ(h.input.raw()[0].t, 500);  // counted from the previous stroke's start
  auto out = h.input.drawEnd(highlighter);
  ASSERT_TRUE(std::holds_alternative<CommitStroke>(out));
  EXPECT_DOUBLE_EQ(std::get<CommitStroke>(out).stroke.opacity, 0.18);
}

}  // namespace
}  // namespace plumo::canvas
