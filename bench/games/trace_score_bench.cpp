// Scoring a trace while the student draws: the spiral against a 3,000-point stroke that wobbles
// round it, through scoreTrace and through a bare loop over the same point-segment distances.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "desk/games/trace_scoring.h"

namespace {

using plumo::desk::TracePoint;
using plumo::desk::TraceStroke;

TraceStroke wobblyInk() {
  TraceStroke ink;
  for (int i = 0; i < 3000; ++i) {
    double t = i / 2999.0, phi = 6 * std::numbers::pi * t, r = 0.06 + 0.38 * t + 0.01 * std::sin(40 * t);
    ink.push_back({0.5 + r * std::cos(phi), 0.5 + r * std::sin(phi)});
  }
  return ink;
}

const std::vector<TracePoint>& spiral() { return plumo::desk::kTraceFigures()[3].points; }

void BM_ScoreTrace(benchmark::State& state) {
  std::vector<TraceStroke> strokes{wobblyInk()};
  for (auto _ : state) benchmark::DoNotOptimize(plumo::desk::scoreTrace(spiral(), strokes));
}
BENCHMARK(BM_ScoreTrace)->Unit(benchmark::kMillisecond);

// The squared distance of p to segment ab.
inline double segment(TracePoint p, TracePoint a, TracePoint b) {
  double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  double u = len2 != 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0;
  double ex = p.x - a.x - u * dx, ey = p.y - a.y - u * dy;
  return ex * ex + ey * ey;
}

// The floor: every point-segment distance of both passes, over arrays resampled beforehand.
void BM_BareLoop(benchmark::State& state) {
  TraceStroke ink = wobblyInk();
  auto inkPoints = plumo::desk::resample(ink, plumo::desk::kTraceSpacing);
  auto figurePoints = plumo::desk::resample(spiral(), plumo::desk::kTraceSpacing);
  const auto& figure = spiral();
  for (auto _ : state) {
    double sum = 0;
    for (TracePoint p : inkPoints) {
      double best = std::numeric_limits<double>::infinity();
      for (size_t i = 1; i < figure.size(); ++i) best = std::min(best, segment(p, figure[i - 1], figure[i]));
      sum += std::sqrt(best);
    }
    int covered = 0;
    for (TracePoint p : figurePoints) {
      double best = std::numeric_limits<double>::infinity();
      for (size_t i = 1; i < ink.size(); ++i) best = std::min(best, segment(p, ink[i - 1], ink[i]));
      covered += best <= plumo::desk::kTraceTolerance * plumo::desk::kTraceTolerance;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(covered);
  }
}
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMillisecond);

}  // namespace
