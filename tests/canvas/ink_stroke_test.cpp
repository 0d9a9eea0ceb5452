#include "canvas/painting/ink_stroke.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plumo::canvas {
namespace {

using app::SP;

std::vector<SP> line(int n, double w, double step = 1.0) {
  std::vector<SP> pts;
  for (int i = 0; i < n; ++i) pts.push_back({i * step, 10, w});
  return pts;
}

// Half-width at point i of a straight horizontal stroke: distance of its left point from the line.
double halfWidth(const InkOutline& o, size_t i) { return std::abs(o.outline[i].y - 10 * 1.0); }

TEST(InkStroke, TaperLengthIsAQuarterClampedToOneAndSix) {
  struct Case {
    int n, taper;
  } cases[] = {{2, 1}, {3, 1}, {8, 2}, {23, 5}, {24, 6}, {400, 6}};
  for (auto c : cases) EXPECT_EQ(inkTaperLength(c.n), c.taper) << c.n;
}

TEST(InkStroke, DotAndWidthFloors) {
  InkOutline dot = buildInkStrokeOutline({{5, 6, 0.1}}, 2.0);
  ASSERT_TRUE(dot.dot);
  EXPECT_DOUBLE_EQ(dot.dot->radius, 0.4);
  EXPECT_DOUBLE_EQ(dot.dot->centre.x, 10);
  EXPECT_TRUE(dot.outline.empty());
  EXPECT_DOUBLE_EQ(buildInkStrokeOutline({{5, 6, 3}}, 2.0).dot->radius, 6);

  // Tiny radius: every half-width sits on the 0.35 floor.
  InkOutline thin = buildInkStrokeOutline(line(30, 0.01), 1.0);
  ASSERT_EQ(thin.outline.size(), 60u);
  for (size_t i = 0; i < 30; ++i) EXPECT_NEAR(halfWidth(thin, i), 0.35, 1e-12);
  EXPECT_TRUE(buildInkStrokeOutline({}, 1.0).outline.empty());
  EXPECT_FALSE(buildInkStrokeOutline({}, 1.0).dot);
}

TEST(InkStroke, EvenStrokeTapersOverSixPointsEachEnd) {
  InkOutline o = buildInkStrokeOutline(line(30, 2.0), 1.0);
  for (size_t i = 0; i < 30; ++i) {
    double t = 1.0;
    if (i < 6) t = 0.35 + 0.65 * (i / 6.0);
    if (i >= 24) t = std::min(t, 0.35 + 0.65 * ((29 - i) / 6.0));
    EXPECT_NEAR(halfWidth(o, i), 2.0 * t, 1e-12) << i;
    // Right side mirrors the left, walked back.
    EXPECT_NEAR(o.outline[59 - i].y, 10 - 2.0 * t, 1e-12) << i;
  }
}

TEST(InkStroke, TwoPointsTaperBothToFloorFactor) {
  InkOutline o = buildInkStrokeOutline({{0, 10, 2}, {4, 10, 2}}, 1.0);
  ASSERT_EQ(o.outline.size(), 4u);
  EXPECT_NEAR(halfWidth(o, 0), 0.7, 1e-12);
  EXPECT_NEAR(halfWidth(o, 1), 0.7, 1e-12);
}

TEST(InkStroke, FastSegmentsThin) {
  // One long jump in an even stroke thins the points around it by up to 45 %.
  std::vector<SP> pts = line(30, 2.0);
  for (size_t i = 15; i < pts.size(); ++i) pts[i].x += 60;
  InkOutline o = buildInkStrokeOutline(pts, 1.0);
  EXPECT_LT(halfWidth(o, 15), halfWidth(o, 12));
  EXPECT_GE(halfWidth(o, 15), 2.0 * 0.55 - 1e-9);
}

TEST(InkStroke, CoincidentAndReversingPointsStayFinite) {
  InkOutline same = buildInkStrokeOutline({{3, 3, 1}, {3, 3, 1}, {3, 3, 1}, {3, 3, 1}}, 1.0);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(same.outline[i].x, 3);
    EXPECT_GT(same.outline[i].y, 3);  // left side lies below (y downwards) with direction (1, 0)
  }
  InkOutline back = buildInkStrokeOutline({{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {2, 0, 1}, {1, 0, 1}, {0, 0, 1}}, 1.0);
  for (const Vec2& p : back.outline) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

TEST(InkStroke, SmoothedCurvesPassThroughMidpoints) {
  std::vector<Vec2> o = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  Vec2 start = startOfSmoothedOutline(o);
  EXPECT_DOUBLE_EQ(start.x, 1);
  EXPECT_DOUBLE_EQ(start.y, 0);
  auto curves = smoothedOutlineCurves(o);
  ASSERT_EQ(curves.size(), 4u);
  EXPECT_DOUBLE_EQ(curves[0].first.x, 2);  // control at p1
  EXPECT_DOUBLE_EQ(curves[0].second.y, 1);  // to mid(p1, p2)
  EXPECT_DOUBLE_EQ(curves[3].second.x, start.x);  // closes at the start
  EXPECT_TRUE(smoothedOutlineCurves({{0, 0}, {1, 1}}).empty());
}

}  // namespace
}  // namespace plumo::canvas
