// Shape snapping: which strokes are tested, the shapes' points, the score threshold, and the
// recogniser on a seeded set of rough shapes drawn rotated and either way round.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "canvas/shapes/shape_snap.h"

namespace plumo::canvas {
namespace {

std::vector<app::SP> fromXY(const std::vector<ShapePoint>& p, double w = 2) {
  std::vector<app::SP> out;
  for (auto q : p) out.push_back({q.x, q.y, w});
  return out;
}

// Spaces n points evenly from (100, 100) to (100 + width, 100 + height), both ends included. n
// must be at least 2, as the step divides by n - 1.
std::vector<app::SP> verticalRun(int n, double height, double width = 0) {
  std::vector<app::SP> out;
  for (int i = 0; i < n; ++i) out.push_back({100 + width * i / (n - 1), 100 + height * i / (n - 1), 2});
  return out;
}

// Each case isolates one limit. Seven points fail however tall the run is; 100 points fail at 40
// tall and 77 wide, below both size limits; 78 wide passes with no height at all, so either
// dimension is enough. The values fit a line of 26: 1.6 × 26 = 41.6 and 3 × 26 = 78.
TEST(ShapeSnap, SizeTestNeedsEightPointsAndOneAndSixTenthsLinesOrThreeLinesWide) {
  EXPECT_TRUE(looksDeliberateShape(verticalRun(8, 42)));
  EXPECT_FALSE(looksDeliberateShape(verticalRun(7, 420)));
  EXPECT_FALSE(looksDeliberateShape(verticalRun(100, 40, 77)));
  EXPECT_TRUE(looksDeliberateShape(verticalRun(100, 0, 78)));
}

// Counts are steps plus one, since the end point is included. The line has 16 steps of 160 / 16 =
// 10. The circle has 48, so index 12 is a quarter turn. The box has 8 per side, so index 8 is the
// top right corner (10 + 80 = 90) and index 16 the bottom right (20 + 40 = 60).
TEST(ShapeSnap, ShapesHaveTheirPointCountsAtTheGivenWidth) {
  auto line = linePoints({0, 0}, {160, 0}, 3);
  ASSERT_EQ(line.size(), 17u);
  EXPECT_DOUBLE_EQ(line[1].x, 10);
  auto circle = circlePoints({50, 50}, 20, 3);
  ASSERT_EQ(circle.size(), 49u);
  EXPECT_DOUBLE_EQ(circle.front().x, circle.back().x);
  EXPECT_DOUBLE_EQ(circle.front().y, circle.back().y);
  EXPECT_DOUBLE_EQ(circle.front().x, 70);  // from the rightmost point
  EXPECT_GT(circle[12].y, 50);             // clockwise on screen: down first
  auto rect = rectPoints(10, 20, 80, 40, 3);
  ASSERT_EQ(rect.size(), 33u);
  EXPECT_DOUBLE_EQ(rect[8].x, 90);
  EXPECT_DOUBLE_EQ(rect[16].y, 60);
  for (const auto* s : {&line, &circle, &rect})
    for (const auto& p : *s) EXPECT_EQ(p.w, 3);
}

// Sorted, the four widths are 1, 2, 3, 4 and the one at index 4 / 2 is 3; averaging the middle two
// would give 2.5, a width that no point had.
TEST(ShapeSnap, MedianWidthTakesTheUpperMiddleOfAnEvenCount) {
  EXPECT_EQ(medianWidth({{0, 0, 4}, {0, 0, 1}, {0, 0, 3}, {0, 0, 2}}), 3);
  EXPECT_EQ(medianWidth({{0, 0, 5}, {0, 0, 1}, {0, 0, 3}}), 3);
}

TEST(ShapeSnap, ShortListsAreResampledToSixtyFourAndLongOnesKept) {
  std::vector<ShapePoint> ten, twoHundred;
  for (int i = 0; i < 10; ++i) ten.push_back({i * 10.0, 0});
  for (int i = 0; i < 200; ++i) twoHundred.push_back({i * 1.0, 0});
  // Ten points span 90 units; 64 points leave 63 equal gaps, so the second lies at 90 / 63, about
  // 1.43.
  auto r = resampleForSnap(ten);
  ASSERT_EQ(r.size(), 64u);
  EXPECT_NEAR(r[1].x, 90.0 / 63, 1e-9);
  EXPECT_NEAR(r.back().x, 90, 1e-6);
  EXPECT_EQ(resampleForSnap(twoHundred).size(), 200u);
  std::vector<ShapePoint> seen;
  // This recogniser only records the points it is handed and matches nothing, which shows that
  // snapShape itself passes a long list on without thinning it.
  snapShape(fromXY(twoHundred), 0.6, [&](const std::vector<ShapePoint>& p) {
    seen = p;
    return std::nullopt;
  });
  EXPECT_EQ(seen.size(), 200u);
}

TEST(ShapeSnap, ScoreThresholdAndDegenerateResults) {
  std::vector<app::SP> tall = verticalRun(20, 100, 60);
  // Builds a recogniser with a fixed answer, so the threshold and the geometry checks are tested
  // apart from real matching.
  auto scoring = [](ShapeTemplate t, double score) {
    return [=](const std::vector<ShapePoint>&) { return std::optional<ShapeMatch>(ShapeMatch{t, score}); };
  };
  EXPECT_TRUE(snapShape(tall, 0.6, scoring(ShapeTemplate::rectangle, 0.7)));
  EXPECT_FALSE(snapShape(tall, 0.75, scoring(ShapeTemplate::rectangle, 0.7)));
  EXPECT_TRUE(snapShape(tall, 0.7, scoring(ShapeTemplate::rectangle, 0.7)));  // equal snaps
  // Triangles and stars are refused even with a score well over the threshold: a match alone does
  // not make a snap.
  EXPECT_FALSE(snapShape(tall, 0.6, scoring(ShapeTemplate::triangle, 0.9)));
  EXPECT_FALSE(snapShape(tall, 0.6, scoring(ShapeTemplate::star, 0.9)));
  EXPECT_FALSE(snapShape(verticalRun(20, 100, 0), 0.6, scoring(ShapeTemplate::rectangle, 0.9)));  // no width
  std::vector<app::SP> dot(20, app::SP{5, 5, 1});
  EXPECT_FALSE(snapShape(dot, 0.6, scoring(ShapeTemplate::circle, 0.9)));  // radius 0
  // Points that all coincide have no extent to normalise, and an empty list has no points; the
  // real recogniser must answer both with no match.
  EXPECT_FALSE(DollarOneRecognizer::standard().recognise({{1, 1}, {1, 1}, {1, 1}}));
  EXPECT_FALSE(DollarOneRecognizer::standard().recognise({}));
}

// Rough shapes: jittered outlines, rotated, started anywhere, drawn either way round.
std::vector<ShapePoint> roughShape(ShapeTemplate t, std::mt19937& rng) {
  // Each draw advances the caller's generator, so adding, removing or reordering one changes all
  // later shapes of the seeded tests.
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> jitter(0, 2.0);
  // Sizes run from 80 to 200 and aspects from 0.6 to 1.4, which keeps the jitter small beside the
  // outline.
  const double size = 80 + 120 * unit(rng);
  const double aspect = 0.6 + 0.8 * unit(rng);
  std::vector<ShapePoint> corners;
  switch (t) {
    case ShapeTemplate::line: corners = {{0, 0}, {size * 2, 0}}; break;
    case ShapeTemplate::rectangle: corners = {{0, 0}, {size, 0}, {size, size * aspect}, {0, size * aspect}}; break;
    case ShapeTemplate::triangle: corners = {{size / 2, 0}, {size, size * 0.87}, {0, size * 0.87}}; break;
    // A circle needs no corners, as it is traced by angle below. Other templates must not be
    // passed: the polygon branch needs a non-empty corner list.
    default: break;
  }
  std::vector<ShapePoint> pts;
  if (t == ShapeTemplate::circle) {
    double start = unit(rng) * 2 * std::numbers::pi;
    // Runs to 60 inclusive, so the last point is a full turn on from the first and the outline
    // closes.
    for (int i = 0; i <= 60; ++i) {
      double a = start + i * 2 * std::numbers::pi / 60;
      pts.push_back({size * std::cos(a), size * aspect * std::sin(a)});
    }
  } else if (t == ShapeTemplate::line) {
    for (int i = 0; i <= 40; ++i) pts.push_back({corners[1].x * i / 40, 0});
  } else {
    size_t start = static_cast<size_t>(unit(rng) * static_cast<double>(corners.size())) % corners.size();
    for (size_t c = 0; c < corners.size(); ++c) {
      ShapePoint a = corners[(start + c) % corners.size()], b = corners[(start + c + 1) % corners.size()];
      // Each side stops one step short of its end corner, which the next side supplies. The
      // starting corner is added once after the loop, so a rectangle has 4 × 15 + 1 = 61 points.
      for (int j = 0; j < 15; ++j) pts.push_back({a.x + (b.x - a.x) * j / 15, a.y + (b.y - a.y) * j / 15});
    }
    pts.push_back(corners[start]);
  }
  if (unit(rng) < 0.5) std::reverse(pts.begin(), pts.end());
  // Closed shapes tilt by at most 20 degrees either way.
  double turn = (unit(rng) - 0.5) * 2 * 20 * std::numbers::pi / 180;
  if (t == ShapeTemplate::line) turn = unit(rng) * 2 * std::numbers::pi;  // a line may go any way
  for (auto& p : pts) {
    // Both coordinates are worked out before p is overwritten, since each needs the old x and y.
    double x = p.x * std::cos(turn) - p.y * std::sin(turn), y = p.x * std::sin(turn) + p.y * std::cos(turn);
    p = {300 + x + jitter(rng), 300 + y + jitter(rng)};
  }
  return pts;
}

TEST(ShapeSnap, RecognisesNinetyFivePercentOfRoughShapes) {
  // The fixed seed makes a run repeatable with one standard library; the distributions may give
  // other values with another, so the test asks for a rate and not for exact results.
  std::mt19937 rng(24);
  const ShapeTemplate kinds[] = {ShapeTemplate::line, ShapeTemplate::circle, ShapeTemplate::rectangle,
                                 ShapeTemplate::triangle};
  int right = 0, total = 0;
  for (int round = 0; round < 50; ++round) {
    for (ShapeTemplate t : kinds) {
      auto m = DollarOneRecognizer::standard().recognise(roughShape(t, rng));
      ++total;
      if (m && m->shape == t) ++right;
    }
  }
  // Compared in whole numbers: of 200 shapes, at least 190 must be named correctly, and no match
  // counts as a miss.
  EXPECT_GE(right * 100, total * 95) << right << " of " << total;
}

// The sizes tell which shape was chosen: 33 points for a box, 49 for a circle. The hand-made
// circle is left open, starting at x = 360 and ending at 361 because of the i % 3 wobble, yet its
// snapped ends must coincide. The final zigzag has the eight points needed but is only 35 wide and
// 5 tall.
TEST(ShapeSnap, ARoughBoxSnapsOnThePageAndARoughCircleCloses) {
  std::mt19937 rng(7);
  auto box = snapOnPage(fromXY(roughShape(ShapeTemplate::rectangle, rng)));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->size(), 33u);
  std::vector<ShapePoint> circle;
  for (int i = 0; i <= 40; ++i)
    circle.push_back({300 + 60 * std::cos(i * 2 * std::numbers::pi / 40) + (i % 3), 300 + 60 * std::sin(i * 2 * std::numbers::pi / 40)});
  auto snapped = snapOnPage(fromXY(circle));
  ASSERT_TRUE(snapped);
  ASSERT_EQ(snapped->size(), 49u);
  EXPECT_DOUBLE_EQ(snapped->front().x, snapped->back().x);
  // A small letter-sized mark keeps its points.
  EXPECT_FALSE(snapOnPage(fromXY({{0, 0}, {5, 5}, {10, 0}, {15, 5}, {20, 0}, {25, 5}, {30, 0}, {35, 5}})));
}

}  // namespace
}  // namespace plumo::canvas
