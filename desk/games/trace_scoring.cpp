/*
 * Builds the figures as dense polylines and grades strokes against them. Scoring looks both ways:
 * from the ink to the figure for accuracy, and from the figure to the ink for coverage. Both lines
 * are first resampled at the same spacing, so the result depends on the shape drawn and not on how
 * densely the pointer reported it. The distance helpers work on squares and take a root only where
 * a real distance is returned.
 */
#include "desk/games/trace_scoring.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

namespace plumo::desk {
namespace {

constexpr int kFigurePoints = 400;

// Dividing by kFigurePoints - 1 makes t run from 0 to exactly 1, so both ends of the curve are
// sampled.
TraceFigure sample(std::string name, const std::function<TracePoint(double)>& at) {
  TraceFigure f{std::move(name), {}};
  f.points.reserve(kFigurePoints);
  for (int i = 0; i < kFigurePoints; ++i) f.points.push_back(at(static_cast<double>(i) / (kFigurePoints - 1)));
  return f;
}

std::vector<TraceFigure> makeFigures() {
  constexpr double pi = std::numbers::pi;
  std::vector<TraceFigure> figures;
  figures.push_back(sample("Circle", [](double t) {
    // The quarter turn back starts the circle at the top, (0.5, 0.12). As y points down, it then
    // runs clockwise, reaching (0.88, 0.5) at t = 0.25.
    double th = 2 * pi * t - pi / 2;
    return TracePoint{0.5 + 0.38 * std::cos(th), 0.5 + 0.38 * std::sin(th)};
  }));
  figures.push_back(sample("Wave", [](double t) {
    return TracePoint{0.08 + 0.84 * t, 0.5 + 0.26 * std::sin(6 * pi * t)};
  }));
  figures.push_back(sample("Figure eight", [](double t) {
    double th = 2 * pi * t;
    // sin * cos is at most 0.5, so y stays within 0.3 of the centre despite the factor 0.6.
    return TracePoint{0.5 + 0.36 * std::sin(th), 0.5 + 0.6 * std::sin(th) * std::cos(th)};
  }));
  figures.push_back(sample("Spiral", [](double t) {
    double phi = 6 * pi * t, r = 0.06 + 0.38 * t;
    return TracePoint{0.5 + r * std::cos(phi), 0.5 + r * std::sin(phi)};
  }));
  return figures;
}

}  // namespace

// The static local is built once, even with several threads, so references to the figures stay
// valid while the program runs.
const std::vector<TraceFigure>& kTraceFigures() {
  static const std::vector<TraceFigure> figures = makeFigures();
  return figures;
}

namespace {

// Squared distances: the minimum over a line needs one square root, not one per segment.
double squaredToSegment(TracePoint p, TracePoint a, TracePoint b) {
  // Projects p onto the segment and clamps to its ends. For p (0.5, 0.3), a (0, 0) and b (1, 0), u
  // is 0.5 and the result 0.09. A segment of no length has no direction to divide by, so a itself
  // is the nearest point.
  double dx = b.x - a.x, dy = b.y - a.y;
  double len2 = dx * dx + dy * dy;
  double qx = a.x, qy = a.y;
  if (len2 != 0) {
    double u = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
    qx = a.x + u * dx;
    qy = a.y + u * dy;
  }
  return (p.x - qx) * (p.x - qx) + (p.y - qy) * (p.y - qy);
}

double squaredToPolyline(TracePoint p, const std::vector<TracePoint>& line) {
  // A single point forms no segment, and the loop would leave the distance infinite.
  if (line.size() == 1) return (p.x - line[0].x) * (p.x - line[0].x) + (p.y - line[0].y) * (p.y - line[0].y);
  double best = std::numeric_limits<double>::infinity();
  for (size_t i = 1; i < line.size(); ++i) best = std::min(best, squaredToSegment(p, line[i - 1], line[i]));
  return best;
}

// Whether the line comes within `tolerance`: stops at the first segment that does.
bool within(TracePoint p, const std::vector<TracePoint>& line, double tolerance) {
  if (line.empty()) return false;
  const double limit = tolerance * tolerance;
  if (line.size() == 1) return squaredToPolyline(p, line) <= limit;
  for (size_t i = 1; i < line.size(); ++i) {
    if (squaredToSegment(p, line[i - 1], line[i]) <= limit) return true;
  }
  return false;
}

}  // namespace

double distanceToSegment(TracePoint p, TracePoint a, TracePoint b) { return std::sqrt(squaredToSegment(p, a, b)); }

double distanceToPolyline(TracePoint p, const std::vector<TracePoint>& line) {
  if (line.empty()) return std::numeric_limits<double>::infinity();
  return std::sqrt(squaredToPolyline(p, line));
}

// `carried` is the length walked since the last point put out, so spacing runs on round corners.
// With spacing 1 and points at x = 0, 0.6 and 1.7, the second segment gives a point at 1, 0.7 is
// left over, and the end 1.7 is added.
std::vector<TracePoint> resample(const std::vector<TracePoint>& line, double spacing) {
  if (line.size() < 2 || !(spacing > 0)) return line;
  std::vector<TracePoint> out{line.front()};
  double carried = 0;
  for (size_t i = 1; i < line.size(); ++i) {
    TracePoint a = line[i - 1];
    const TracePoint b = line[i];
    double len = std::hypot(b.x - a.x, b.y - a.y);
    if (len == 0) continue;
    while (carried + len >= spacing) {
      double f = (spacing - carried) / len;
      TracePoint q{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
      out.push_back(q);
      a = q;
      len -= spacing - carried;
      carried = 0;
    }
    carried += len;
  }
  if (!(out.back() == line.back())) out.push_back(line.back());
  return out;
}

TraceScore scoreTrace(const std::vector<TracePoint>& figure, const std::vector<TraceStroke>& strokes) {
  if (figure.size() < 2) return {};
  std::vector<const TraceStroke*> kept;
  for (const auto& s : strokes) {
    if (!s.empty()) kept.push_back(&s);
  }
  if (kept.empty()) return {};
  double sum = 0;
  size_t count = 0;
  for (const TraceStroke* s : kept) {
    for (TracePoint p : resample(*s, kTraceSpacing)) {
      sum += distanceToPolyline(p, figure);
      ++count;
    }
  }
  if (count == 0) return {};
  double deviation = sum / static_cast<double>(count);
  std::vector<TracePoint> targets = resample(figure, kTraceSpacing);
  size_t covered = 0;
  for (TracePoint p : targets) {
    // Strokes are tested one by one, so the gap between two strokes is not treated as ink. One
    // stroke near the target is enough.
    for (const TraceStroke* s : kept) {
      if (within(p, *s, kTraceTolerance)) {
        ++covered;
        break;
      }
    }
  }
  double coverage = static_cast<double>(covered) / static_cast<double>(targets.size());
  // A mean deviation of a full tolerance or more gives accuracy 0, and so score 0, whatever the
  // coverage.
  double accuracy = std::clamp(1 - deviation / kTraceTolerance, 0.0, 1.0);
  return {static_cast<int>(std::round(coverage * accuracy * 100)), coverage};
}

}  // namespace plumo::desk
