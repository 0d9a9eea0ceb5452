// Trace figures and scoring: the figures' shapes, resampling, distances and the score table.
#include "desk/games/trace_scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace plumo::desk {
namespace {

std::vector<TracePoint> circleOf(double radius, int n = 400) {
  std::vector<TracePoint> out;
  for (int i = 0; i < n; ++i) {
    double th = 2 * std::numbers::pi * i / (n - 1) - std::numbers::pi / 2;
    out.push_back({0.5 + radius * std::cos(th), 0.5 + radius * std::sin(th)});
  }
  return out;
}

const std::vector<TracePoint>& figure(int i) { return kTraceFigures()[i].points; }

TEST(TraceFigures, NamesEndsAndResampledLengths) {
  struct Case {
    const char* name;
    size_t resampled;
  };
  const Case cases[] = {{"Circle", 108}, {"Wave", 148}, {"Figure eight", 134}, {"Spiral", 212}};
  ASSERT_EQ(kTraceFigures().size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(kTraceFigures()[i].name, cases[i].name);
    EXPECT_EQ(figure(i).size(), 400u);
    EXPECT_EQ(resample(figure(i), kTraceSpacing).size(), cases[i].resampled);
  }
  EXPECT_NEAR(figure(0).front().x, 0.5, 1e-12);
  EXPECT_NEAR(figure(0).front().y, 0.12, 1e-12);
  EXPECT_NEAR(figure(3).front().x, 0.56, 1e-12);
  EXPECT_NEAR(figure(3).front().y, 0.5, 1e-12);
  EXPECT_NEAR(figure(3).back().x, 0.94, 1e-12);
  EXPECT_NEAR(figure(3).back().y, 0.5, 1e-12);
  // The wave bends downwards (y grows) first; the eight's right loop heads down and right.
  EXPECT_GT(figure(1)[10].y, 0.5);
  EXPECT_GT(figure(2)[10].x, 0.5);
  EXPECT_GT(figure(2)[10].y, 0.5);
}

TEST(TraceScoring, ScoreTable) {
  const auto& circle = figure(0);
  const auto& wave = figure(1);
  struct Case {
    const char* what;
    const std::vector<TracePoint>& figure;
    std::vector<TraceStroke> strokes;
    int score;
    double coverage;
  };
  const Case cases[] = {
      {"no strokes", circle, {}, 0, 0.0},
      {"only empty strokes", circle, {{}, {}}, 0, 0.0},
      {"the circle's own points", circle, {circle}, 100, 1.0},
      {"the spiral's own points", figure(3), {figure(3)}, 100, 1.0},
      {"the eight in two halves", figure(2),
       {TraceStroke(figure(2).begin(), figure(2).begin() + 200), TraceStroke(figure(2).begin() + 199, figure(2).end())},
       100, 1.0},
      {"the wave's first 200 points", wave, {TraceStroke(wave.begin(), wave.begin() + 200)}, 51, 75.0 / 148},
      {"a circle of radius 0.41", circle, {circleOf(0.41)}, 33, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TraceScore s = scoreTrace(c.figure, c.strokes);
    EXPECT_EQ(s.score, c.score);
    EXPECT_NEAR(s.coverage, c.coverage, 1e-12);
  }
}

TEST(TraceScoring, InkAtTheToleranceScoresZeroWhateverItCovers) {
  TraceScore s = scoreTrace(figure(0), {circleOf(0.38 + kTraceTolerance)});
  EXPECT_EQ(s.score, 0);
  EXPECT_GT(s.coverage, 0.9);
}

TEST(TraceScoring, OnePointStrokeAddsItsOneDistance) {
  // A straight figure resamples to 46 points 0.0225 apart; a tap 0.02 above x = 0.5 covers the
  // four with |x - 0.5| <= sqrt(0.045² - 0.02²) and has an accuracy of 1 - 0.02 / 0.045.
  std::vector<TracePoint> line{{0, 0.5}, {1, 0.5}};
  ASSERT_EQ(resample(line, kTraceSpacing).size(), 46u);
  TraceScore s = scoreTrace(line, {{{0.5, 0.52}}});
  EXPECT_NEAR(s.coverage, 4.0 / 46, 1e-12);
  EXPECT_EQ(s.score, static_cast<int>(std::round(4.0 / 46 * (1 - 0.02 / 0.045) * 100)));
  EXPECT_EQ(s.score, 5);
}

TEST(TraceScoring, FigureOfOnePointScoresZero) {
  EXPECT_EQ(scoreTrace({{0.5, 0.5}}, {{{0.5, 0.5}}}).score, 0);
  EXPECT_EQ(scoreTrace({}, {{{0.5, 0.5}}}).coverage, 0.0);
}

TEST(Resample, EdgeCases) {
  // Repeated points add nothing; two equal points give that one point.
  EXPECT_EQ(resample({{0.2, 0.2}, {0.2, 0.2}}, 0.1), (std::vector<TracePoint>{{0.2, 0.2}}));
  EXPECT_EQ(resample({{0, 0}, {0, 0}, {0.5, 0}, {0.5, 0}}, 0.25), (std::vector<TracePoint>{{0, 0}, {0.25, 0}, {0.5, 0}}));
  // The last point, reached exactly, is not added twice; a shorter rest is added.
  EXPECT_EQ(resample({{0, 0}, {0.5, 0}}, 0.25).size(), 3u);
  EXPECT_EQ(resample({{0, 0}, {0.6, 0}}, 0.25), (std::vector<TracePoint>{{0, 0}, {0.25, 0}, {0.5, 0}, {0.6, 0}}));
  // Spacing carries across corners.
  EXPECT_EQ(resample({{0, 0}, {0.125, 0}, {0.125, 0.25}}, 0.25), (std::vector<TracePoint>{{0, 0}, {0.125, 0.125}, {0.125, 0.25}}));
  // Fewer than two points or no spacing: a copy.
  EXPECT_EQ(resample({{0.3, 0.3}}, 0.1).size(), 1u);
  EXPECT_EQ(resample({{0, 0}, {1, 0}}, 0).size(), 2u);
  EXPECT_EQ(resample({{0, 0}, {1, 0}}, -1).size(), 2u);
}

TEST(Distances, SegmentsAndPolylines) {
  EXPECT_DOUBLE_EQ(distanceToSegment({0.5, 1}, {0, 0}, {1, 0}), 1);
  EXPECT_DOUBLE_EQ(distanceToSegment({2, 0}, {0, 0}, {1, 0}), 1);   // past the end: to the end
  EXPECT_DOUBLE_EQ(distanceToSegment({3, 4}, {0, 0}, {0, 0}), 5);   // a point segment
  EXPECT_EQ(distanceToPolyline({0, 0}, {}), std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(distanceToPolyline({3, 4}, {{0, 0}}), 5);
  // The ends are not joined: the closing side of an open square is not there.
  EXPECT_DOUBLE_EQ(distanceToPolyline({0, 0.5}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}), 0.5);
}

}  // namespace
}  // namespace plumo::desk
