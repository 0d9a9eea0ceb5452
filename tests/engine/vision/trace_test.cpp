#include <gtest/gtest.h>

#include "engine/vision/cubic_fit.h"
#include "engine/vision/ink_skeleton.h"
#include "tests/engine/vision/page_fixtures.h"

using namespace plumo::vision;
using namespace plumo::test::vision;

namespace {

void ink(RgbImage& img, int x, int y) {
  uint8_t* p = img.pixel(uint32_t(x), uint32_t(y));
  p[0] = p[1] = p[2] = 0;
}

size_t count(const SkeletonMask& m) { return size_t(std::count(m.bits.begin(), m.bits.end(), uint8_t(1))); }

Point2f unit(Point2f v) {
  const float l = std::hypot(v.x, v.y);
  return {v.x / l, v.y / l};
}

}  // namespace

TEST(VisionSkeleton, ReducesToAtMostEightHundredAndDropsSpecks) {
  struct Case {
    uint32_t w, h, work_w, work_h;
  } sizes[] = {{1600, 900, 800, 450}, {800, 600, 800, 600}, {300, 1000, 240, 800}};
  for (const Case& c : sizes) {
    InkPolylines r = extract_ink_polylines(filled(c.w, c.h, 240));
    EXPECT_EQ(r.work_w, c.work_w);
    EXPECT_EQ(r.work_h, c.work_h);
    EXPECT_TRUE(r.polylines.empty());
  }
  for (int len : {39, 40}) {
    RgbImage img = filled(120, 60, 250);
    for (int x = 0; x < len; ++x) ink(img, 40 + x, 30);
    EXPECT_EQ(count(ink_mask(img)), len == 40 ? 40u : 0u) << len;
  }
  // A window whose mean is under 12 has no ink: the signed threshold does not wrap.
  EXPECT_EQ(count(ink_mask(filled(100, 100, 5))), 0u);
}

TEST(VisionSkeleton, AnAllInkCropDoesNotOverflowTheStack) {
  RgbImage img = filled(800, 800, 0);
  for (uint32_t y = 0; y < 800; ++y)
    for (uint32_t x = 0; x < 800; ++x)
      if ((x / 40 + y / 40) % 2) ink(img, int(x), int(y)), img.pixel(x, y)[0] = 255, img.pixel(x, y)[1] = 255,
                                                         img.pixel(x, y)[2] = 255;
  // A checkerboard of 40-px squares: one 8-connected ink component across the whole crop.
  InkPolylines r = extract_ink_polylines(img);
  EXPECT_EQ(r.work_w, 800u);
}

TEST(VisionSkeleton, TracesLinesLoopsAndJunctions) {
  {  // a one-pixel line: unchanged by thinning, one path between its ends
    RgbImage img = filled(100, 40, 250);
    for (int x = 10; x < 90; ++x) ink(img, x, 20);
    InkPolylines r = extract_ink_polylines(img);
    ASSERT_EQ(r.polylines.size(), 1u);
    EXPECT_EQ(r.polylines[0], (Polyline{{10, 20}, {89, 20}}));
  }
  {  // a loop ends where it began
    RgbImage img = filled(80, 80, 250);
    for (int k = 20; k <= 50; ++k) ink(img, k, 20), ink(img, k, 50), ink(img, 20, k), ink(img, 50, k);
    InkPolylines r = extract_ink_polylines(img);
    ASSERT_EQ(r.polylines.size(), 1u);
    EXPECT_EQ(r.polylines[0].front(), r.polylines[0].back());
    EXPECT_GE(r.polylines[0].size(), 5u);
  }
  {  // a T-junction: the path that reaches it goes straight on; the stem is a path of its own
    RgbImage img = filled(100, 100, 250);
    for (int x = 10; x <= 90; ++x) ink(img, x, 50);
    for (int y = 51; y <= 90; ++y) ink(img, 50, y);
    InkPolylines r = extract_ink_polylines(img);
    // Then the junction's two diagonal edges, walked in the leftover phase.
    ASSERT_EQ(r.polylines.size(), 3u);
    EXPECT_EQ(r.polylines[2], (Polyline{{49, 50}, {50, 51}, {51, 50}}));
    EXPECT_EQ(r.polylines[0], (Polyline{{10, 50}, {90, 50}}));
    EXPECT_EQ(r.polylines[1], (Polyline{{50, 90}, {50, 50}}));
  }
}

TEST(VisionSkeleton, SimplifiesByDistanceToTheChord) {
  struct Case {
    Polyline in, out;
  } cases[] = {
      {{{0, 0}, {5, 0}, {10, 0}}, {{0, 0}, {10, 0}}},
      {{{0, 0}, {1, 1}, {2, 0}}, {{0, 0}, {1, 1}, {2, 0}}},         // 1 from the chord: kept
      {{{0, 0}, {4, 1}, {8, 1}}, {{0, 0}, {8, 1}}},                 // 4/√65 ≈ 0.496: dropped
      {{{0, 0}, {1, 0}, {2, 1}, {4, 0}}, {{0, 0}, {2, 1}, {4, 0}}},  // 1.0 > 0.5
      {{{0, 0}, {4, 0}, {0, 0}}, {{0, 0}, {4, 0}, {0, 0}}},         // a closed path splits at its far point
      {{{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(simplify_polyline(c.in, 0.5f), c.out);
  // No integer point lies exactly 0.5 from an integer chord, so the boundary is shown at epsilon 1:
  // a point exactly epsilon away is dropped (the test is strictly greater).
  EXPECT_EQ(simplify_polyline({{0, 0}, {1, 1}, {2, 0}}, 1.0f), (Polyline{{0, 0}, {2, 0}}));
}

TEST(VisionCubicFit, FitsTheEdgeCases) {
  const PointMapping same = [](Point2f p) { return p; };
  {  // two points: the inner control points a third of the chord along the end tangents
    auto s = polylines_to_cubic_strokes({{{0, 0}, {30, 0}}}, same);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].size(), 1u);
    EXPECT_FLOAT_EQ(s[0][0].p1.x, 10);
    EXPECT_FLOAT_EQ(s[0][0].p2.x, 20);
    EXPECT_FLOAT_EQ(s[0][0].p3.x, 30);
  }
  {  // collinear, evenly spaced: one cubic
    Polyline line;
    for (int i = 0; i <= 10; ++i) line.push_back({i * 5, i * 3});
    auto s = polylines_to_cubic_strokes({line}, same);
    ASSERT_EQ(s[0].size(), 1u);
  }
  {  // all points coincide: every control point is the point
    std::vector<Cubic> out;
    fit_cubics({{4, 4}, {4, 4}, {4, 4}}, {0, 0}, {0, 0}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].p1.x, 4);
    EXPECT_EQ(out[0].p2.y, 4);
  }
  {  // mapping is applied to every control point; fewer than 2 points give no stroke
    auto s = polylines_to_cubic_strokes({{{0, 0}, {3, 0}}, {{1, 1}}}, [](Point2f p) { return Point2f{p.x * 2, p.y + 1}; });
    ASSERT_EQ(s.size(), 1u);
    EXPECT_FLOAT_EQ(s[0][0].p3.x, 6);
    EXPECT_FLOAT_EQ(s[0][0].p0.y, 1);
  }
}

TEST(VisionCubicFit, ASharpVSplitsAtItsApexOnlyBeyondOneAndAHalfPixels) {
  // A narrow V: the tangent lengths are capped at a third of the chord, so the fitted cubic stays
  // 0.05 above the base and the apex error is its height minus that.
  struct Case {
    float height;
    size_t cubics;
  } cases[] = {{1.45f, 1}, {1.65f, 2}};
  for (const Case& c : cases) {
    const std::vector<Point2f> v{{0, 0}, {0.1f, c.height}, {0.2f, 0}};
    std::vector<Cubic> out;
    fit_cubics(v, unit({0.1f, c.height}), unit({-0.1f, c.height}), out);
    ASSERT_EQ(out.size(), c.cubics) << c.height;
    if (c.cubics == 2) {
      const Point2f t = unit({out[1].p1.x - out[1].p0.x, out[1].p1.y - out[1].p0.y});
      EXPECT_NEAR(t.x, 1, 1e-5);  // the shared tangent runs from the point before the apex to the one after
      EXPECT_NEAR(t.y, 0, 1e-5);
      EXPECT_FLOAT_EQ(out[0].p3.y, c.height);
    }
  }
}
