/*
 * Decides whether a finished stroke becomes a clean shape, and builds that shape's points.
 * snapOnPage first turns away strokes that are too small or have too few points, then snapShape
 * evens out the spacing, asks the recogniser for a match and hands the end points or the bounding
 * box to one of the point builders. An empty optional at any stage means that the stroke keeps its
 * own points.
 */
#include "canvas/shapes/shape_snap.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plumo::canvas {
namespace {

constexpr size_t kSnapResample = 64;

struct Box {
  double minX, minY, maxX, maxY;
};

// Starts from the first point, so the list must not be empty; snapShape has more than 7 points by
// the time it calls this.
Box boxOf(const std::vector<ShapePoint>& p) {
  Box b{p.front().x, p.front().y, p.front().x, p.front().y};
  for (auto q : p) {
    b.minX = std::min(b.minX, q.x), b.maxX = std::max(b.maxX, q.x);
    b.minY = std::min(b.minY, q.y), b.maxY = std::max(b.maxY, q.y);
  }
  return b;
}

}  // namespace

bool looksDeliberateShape(const std::vector<app::SP>& points) {
  if (points.size() <= 7) return false;
  double minX = points.front().x, maxX = minX, minY = points.front().y, maxY = minY;
  for (const auto& p : points) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  return (maxY - minY) / kSnapRulePitch >= 1.6 || (maxX - minX) / kSnapRulePitch >= 3;
}

std::vector<ShapePoint> resampleForSnap(const std::vector<ShapePoint>& pts) {
  // Lists of 64 points or more pass through at their own spacing, and one point or none has no
  // length to divide.
  if (pts.size() >= kSnapResample || pts.size() < 2) return pts;
  double length = 0;
  for (size_t i = 1; i < pts.size(); ++i) length += std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
  if (length <= 0) return pts;
  // 64 points leave 63 gaps: a stroke 126 long gets a point every 2 units.
  const double interval = length / static_cast<double>(kSnapResample - 1);
  std::vector<ShapePoint> out{pts.front()};
  ShapePoint q = pts.front();
  double covered = 0;
  size_t next = 1;
  while (next < pts.size() && out.size() < kSnapResample) {
    ShapePoint r = pts[next];
    double d = std::hypot(r.x - q.x, r.y - q.y);
    // The d > 0 test keeps a repeated point from dividing by zero below. `next` stays put after a
    // new point, so one long segment can yield many.
    if (d > 0 && covered + d >= interval) {
      double f = (interval - covered) / d;
      q = {q.x + f * (r.x - q.x), q.y + f * (r.y - q.y)};
      out.push_back(q);
      covered = 0;  // the same segment is walked on from the new point
    } else {
      covered += d;
      q = r;
      ++next;
    }
  }
  while (out.size() < kSnapResample) out.push_back(pts.back());
  return out;
}

double medianWidth(const std::vector<app::SP>& points) {
  if (points.empty()) return 0;
  std::vector<double> w;
  w.reserve(points.size());
  for (const auto& p : points) w.push_back(p.w);
  std::sort(w.begin(), w.end());
  // For an even count this is the upper of the two middle widths: 1, 2, 3, 4 gives 3.
  return w[w.size() / 2];
}

std::vector<app::SP> linePoints(ShapePoint start, ShapePoint end, double w) {
  std::vector<app::SP> out;
  // Inclusive bound: 17 points, with both ends exactly on the given positions.
  for (int i = 0; i <= 16; ++i) {
    double f = i / 16.0;
    out.push_back({start.x + f * (end.x - start.x), start.y + f * (end.y - start.y), w});
  }
  return out;
}

std::vector<app::SP> circlePoints(ShapePoint centre, double radius, double w) {
  std::vector<app::SP> out;
  for (int i = 0; i <= 48; ++i) {
    double a = i * 2 * std::numbers::pi / 48;
    out.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a), w});
  }
  out.back() = out.front();  // closed exactly, whatever the rounding of cos and sin at 2π
  return out;
}

std::vector<app::SP> rectPoints(double left, double top, double width, double height, double w) {
  const ShapePoint corners[5] = {{left, top}, {left + width, top}, {left + width, top + height},
                                 {left, top + height}, {left, top}};
  std::vector<app::SP> out;
  for (int side = 0; side < 4; ++side) {
    ShapePoint a = corners[side], b = corners[side + 1];
    // Stops before the corner at b, because the next side starts there; 4 × 8 points and the
    // closing one below make 33.
    for (int j = 0; j < 8; ++j) {
      double f = j / 8.0;
      out.push_back({a.x + f * (b.x - a.x), a.y + f * (b.y - a.y), w});
    }
  }
  out.push_back({left, top, w});
  return out;
}

std::optional<std::vector<app::SP>> snapShape(const std::vector<app::SP>& points, double minScore,
                                              const ShapeRecognise& recognise) {
  if (points.size() <= 7) return std::nullopt;
  std::vector<ShapePoint> xy;
  xy.reserve(points.size());
  for (const auto& p : points) xy.push_back({p.x, p.y});
  std::vector<ShapePoint> given = resampleForSnap(xy);
  // An empty `recognise` function tests false and selects the standard templates.
  std::optional<ShapeMatch> match =
      recognise ? recognise(given) : DollarOneRecognizer::standard().recognise(given);
  if (!match || match->score < minScore) return std::nullopt;
  const double w = medianWidth(points);
  Box b = boxOf(given);
  switch (match->shape) {
    case ShapeTemplate::line:
      return linePoints(given.front(), given.back(), w);
    case ShapeTemplate::circle: {
      // The mean of half the width and half the height: a 40 × 60 box gives 100 / 4 = 25.
      double radius = ((b.maxX - b.minX) + (b.maxY - b.minY)) / 4;
      // Written as a negated comparison so that NaN is refused along with zero.
      if (!(radius > 0)) return std::nullopt;
      return circlePoints({(b.minX + b.maxX) / 2, (b.minY + b.maxY) / 2}, radius, w);
    }
    case ShapeTemplate::rectangle:
      if (!(b.maxX - b.minX > 0) || !(b.maxY - b.minY > 0)) return std::nullopt;
      // Built from the bounding box, so a rectangle drawn at a tilt comes out upright.
      return rectPoints(b.minX, b.minY, b.maxX - b.minX, b.maxY - b.minY, w);
    case ShapeTemplate::triangle:
    case ShapeTemplate::star:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::vector<app::SP>> snapOnPage(const std::vector<app::SP>& points) {
  if (!looksDeliberateShape(points)) return std::nullopt;
  return snapShape(points, kPageSnapScore);
}

}  // namespace plumo::canvas
