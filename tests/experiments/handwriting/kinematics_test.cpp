// Stroke kinematics: the figures of the timing models and curvature, the guards of degenerate
// strokes, and the seeded humanising wobble.
#include <gtest/gtest.h>

#include <cmath>

#include "experiments/handwriting/kinematics.h"

namespace plumo::experiments::handwriting {
namespace {

// A size mismatch returns before any element is read, so the loop cannot run past the shorter
// list. The default tolerance suits expected values written to three decimals.
void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tol = 1e-3) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "at " << i;
}

// The circle through the corner's three points has radius √2/2, so its curvature is √2, and the
// end points repeat that value. For speeds, the third point takes the straight distance between
// its neighbours, hypot(10, 10), over their 10 ms, while the last has no elapsed time and gives 0.
// With or without the envelope, the power law still ends at 1000 ms.
TEST(Kinematics, Figures) {
  const Stroke hook{{0, 0}, {10, 0}, {20, 0}, {20, 10}};
  const Stroke corner{{0, 0}, {1, 0}, {1, 1}};
  const Stroke same{{5, 5}, {5, 5}, {5, 5}};
  struct Case {
    const char* what;
    std::vector<double> got, want;
  } cases[] = {
      {"curvatures of a right-angle corner", curvatures(corner), {std::sqrt(2.0), std::sqrt(2.0), std::sqrt(2.0)}},
      {"power law", powerLawTiming(hook, 1000, false), {0, 230.386, 537.868, 1000}},
      {"power law with the envelope", powerLawTiming(hook, 1000), {0, 83.919, 570.732, 1000}},
      {"uniform", uniformTiming(hook, 300), {0, 100, 200, 300}},
      {"arc length", cumulativeArcLength(hook), {0, 10, 20, 30}},
      {"coincident points: curvature", curvatures(same), {0, 0, 0}},
      {"coincident points: uniform", uniformTiming(same, 500), {0, 0, 0}},
      {"coincident points: power law", powerLawTiming(same, 500), {0, 0, 0}},
      {"one point: power law", powerLawTiming({{1, 1}}, 500), {0}},
      {"two points: curvature", curvatures({{0, 0}, {3, 4}}), {0, 0}},
      {"speeds, one-sided at the ends and 0 for equal times",
       speeds({{0, 0, 0}, {10, 0, 10}, {20, 0, 20}, {20, 10, 20}}), {1, 1, std::hypot(10.0, 10.0) / 10, 0}},
  };
  for (const auto& c : cases) {
    // expectNear reports only an index, so the trace names the failing case.
    SCOPED_TRACE(c.what);
    expectNear(c.got, c.want);
  }
}

TEST(Kinematics, SampleAtTimeInterpolatesAndClampsToTheEnds) {
  const Stroke s{{0, 0}, {10, 0}, {10, 20}};
  const std::vector<double> t{0, 100, 300};
  struct Case {
    double at;
    Pt want;
  } cases[] = {{-5, {0, 0}}, {0, {0, 0}}, {50, {5, 0}}, {100, {10, 0}}, {200, {10, 10}}, {300, {10, 20}}, {999, {10, 20}}};
  // At 200 the time is halfway through the span from 100 to 300, which gives (10, 10); -5 and 999
  // give the first and last points.
  for (const auto& c : cases) {
    Pt p = sampleAtTime(s, t, c.at);
    EXPECT_NEAR(p.x, c.want.x, 1e-9) << c.at;
    EXPECT_NEAR(p.y, c.want.y, 1e-9) << c.at;
  }
  EXPECT_EQ(sampleAtTime({}, {}, 3), (Pt{0, 0}));
  // With one point the time is ignored, even when it is earlier than that point's own.
  EXPECT_EQ(sampleAtTime({{4, 2}}, {7}, 3), (Pt{4, 2}));
  // Equal times: the earlier point of the span.
  EXPECT_EQ(sampleAtTime({{0, 0}, {1, 0}, {2, 0}}, {0, 5, 5}, 5), (Pt{2, 0}));
}

TEST(Kinematics, SplitMixGivesTheKnownSequenceAndHalfOpenDoubles) {
  RandomSource r(0);
  EXPECT_EQ(r.nextU64(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(r.nextU64(), 0x6E789E6AA1B965F4ULL);
  // A second source is needed because the first has already moved past the output compared here.
  RandomSource d(0);
  // Dropping 11 of 64 bits leaves 53, and the divisor is 2^53, so the largest result stays just
  // below 1.
  EXPECT_DOUBLE_EQ(d.nextDouble(), static_cast<double>(0xE220A8397B1DCDAFULL >> 11) / 9007199254740992.0);
  RandomSource many(42);
  for (int i = 0; i < 10000; ++i) {
    double x = many.nextDouble();
    ASSERT_TRUE(x >= 0 && x < 1) << x;
  }
}

TEST(Kinematics, HumanizeKeepsTheEndsAndOneSeedGivesOneShape) {
  Stroke s;
  for (int i = 0; i <= 40; ++i) s.push_back({i * 5.0, 20 * std::sin(i / 6.0)});
  // Humanising advances its source, so equal shapes need two sources with the same seed, not one
  // used twice.
  RandomSource a(7), b(7), c(8);
  Stroke one = humanizeStroke(s, a), two = humanizeStroke(s, b), other = humanizeStroke(s, c);
  EXPECT_EQ(one, two);
  EXPECT_NE(one, other);
  // The stroke may gain up to two points but never lose one, which also keeps the indexing of the
  // result further down in range.
  ASSERT_GE(one.size(), s.size());
  ASSERT_LE(one.size(), s.size() + 2);
  // Whatever overshoot was added, the original ends stay where they were.
  auto has = [&](const Pt& p) {
    // Searched by position, because an added point may shift the indices.
    for (const auto& q : one)
      if (std::hypot(q.x - p.x, q.y - p.y) < 1e-9) return true;
    return false;
  };
  EXPECT_TRUE(has(s.front()));
  EXPECT_TRUE(has(s.back()));
  // The middle moved.
  bool moved = false;
  for (size_t i = 0; i < s.size(); ++i) moved |= std::hypot(one[i].x - s[i].x, one[i].y - s[i].y) > 0.01;
  EXPECT_TRUE(moved);
}

TEST(Kinematics, HumanizeLeavesShortOrTinyStrokesAndDrawsNothing) {
  // The first stroke is 50 long but has only two points; the second has three points but is only
  // 0.0001 long.
  for (const Stroke& s : {Stroke{{0, 0}, {50, 0}}, Stroke{{1, 1}, {1, 1}, {1.0001, 1}}}) {
    RandomSource r(3), fresh(3);
    EXPECT_EQ(humanizeStroke(s, r), s);
    EXPECT_EQ(r.nextU64(), fresh.nextU64());  // nothing was drawn
  }
}

}  // namespace
}  // namespace plumo::experiments::handwriting
