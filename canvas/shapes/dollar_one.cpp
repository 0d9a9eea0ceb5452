/*
 * Matches a single stroke against stored outlines after bringing both to the same form.
 * dollarNormalise is the shared path: addTemplate runs it on each template and recognise on the
 * input, so both sides have equal point counts, size and centre, which pathDistance relies on.
 * recognise then tries every template at its best small rotation and turns the smallest mean
 * distance into a score. standard() builds the template set once and hands out the same read-only
 * object afterwards.
 */
#include "canvas/shapes/dollar_one.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace plumo::canvas {
namespace {

constexpr double kAngleRange = std::numbers::pi / 4;
// Two degrees: the angle search stops once its bracket is this narrow.
constexpr double kAnglePrecision = 2 * std::numbers::pi / 180;
// About 0.618, the golden ratio's inverse; its square equals 1 - kPhi, which lets the search reuse
// a probe at each step.
const double kPhi = 0.5 * (-1 + std::sqrt(5.0));
// About 176.8, the mean distance at which a match scores 0.
const double kHalfDiagonal = 0.5 * std::sqrt(2 * DollarOneRecognizer::kSquareSize * DollarOneRecognizer::kSquareSize);

double distance(ShapePoint a, ShapePoint b) { return std::hypot(b.x - a.x, b.y - a.y); }

double pathLength(const std::vector<ShapePoint>& p) {
  double d = 0;
  for (size_t i = 1; i < p.size(); ++i) d += distance(p[i - 1], p[i]);
  return d;
}

ShapePoint centroid(const std::vector<ShapePoint>& p) {
  ShapePoint c;
  for (auto q : p) c.x += q.x, c.y += q.y;
  c.x /= static_cast<double>(p.size());
  c.y /= static_cast<double>(p.size());
  return c;
}

// Walks the path and drops a point at each equal step of arc length. With 64 points on a path 100
// long the step is 100/63, about 1.59. Rounding can leave the walk a point short, so the list is
// padded with the last point and then cut to exactly n.
std::vector<ShapePoint> resample(std::vector<ShapePoint> pts, int n) {
  double interval = pathLength(pts) / (n - 1);
  double covered = 0;
  std::vector<ShapePoint> out{pts.front()};
  for (size_t i = 1; i < pts.size(); ++i) {
    double d = distance(pts[i - 1], pts[i]);
    // The test on d skips repeated points, which would otherwise divide by zero.
    if (d > 0 && covered + d >= interval) {
      ShapePoint q{pts[i - 1].x + ((interval - covered) / d) * (pts[i].x - pts[i - 1].x),
                   pts[i - 1].y + ((interval - covered) / d) * (pts[i].y - pts[i - 1].y)};
      out.push_back(q);
      // The new point also joins the path, so the next round measures from it; one long side can
      // thus yield many samples.
      pts.insert(pts.begin() + static_cast<std::ptrdiff_t>(i), q);
      covered = 0;
    } else {
      covered += d;
    }
  }
  while (static_cast<int>(out.size()) < n) out.push_back(pts.back());
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<ShapePoint> rotateBy(const std::vector<ShapePoint>& p, double angle) {
  ShapePoint c = centroid(p);
  double cs = std::cos(angle), sn = std::sin(angle);
  std::vector<ShapePoint> out;
  out.reserve(p.size());
  for (auto q : p)
    out.push_back({(q.x - c.x) * cs - (q.y - c.y) * sn + c.x, (q.x - c.x) * sn + (q.y - c.y) * cs + c.y});
  return out;
}

// Pairs points by index, so b must have at least as many points as a, and a must not be empty.
double pathDistance(const std::vector<ShapePoint>& a, const std::vector<ShapePoint>& b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d += distance(a[i], b[i]);
  return d / static_cast<double>(a.size());
}

// Golden-section search over the rotation. Eight rounds shrink the 90° bracket to about 1.9°, at
// ten distance evaluations in total. It assumes one dip in the range; with several it may settle
// in a lesser one.
double distanceAtBestAngle(const std::vector<ShapePoint>& pts, const std::vector<ShapePoint>& tmpl) {
  double a = -kAngleRange, b = kAngleRange;
  double x1 = kPhi * a + (1 - kPhi) * b, f1 = pathDistance(rotateBy(pts, x1), tmpl);
  double x2 = (1 - kPhi) * a + kPhi * b, f2 = pathDistance(rotateBy(pts, x2), tmpl);
  while (std::abs(b - a) > kAnglePrecision) {
    if (f1 < f2) {
      // The order counts: the old x1 and f1 must be saved as the new upper probe before the next
      // line overwrites them.
      b = x2, x2 = x1, f2 = f1;
      x1 = kPhi * a + (1 - kPhi) * b, f1 = pathDistance(rotateBy(pts, x1), tmpl);
    } else {
      a = x1, x1 = x2, f1 = f2;
      x2 = (1 - kPhi) * a + kPhi * b, f2 = pathDistance(rotateBy(pts, x2), tmpl);
    }
  }
  return std::min(f1, f2);
}

// Closed outlines as corner lists, walked in order and back to the first corner.
std::vector<ShapePoint> polyline(const std::vector<ShapePoint>& corners, int perSide) {
  std::vector<ShapePoint> out;
  for (size_t i = 0; i + 1 < corners.size(); ++i)
    for (int j = 0; j < perSide; ++j) {
      // f stays below 1, so a side leaves out its end corner and the next side supplies it. A
      // closed square at 16 per side gives 4 × 16 + 1 = 65 points.
      double f = static_cast<double>(j) / perSide;
      out.push_back({corners[i].x + f * (corners[i + 1].x - corners[i].x),
                     corners[i].y + f * (corners[i + 1].y - corners[i].y)});
    }
  out.push_back(corners.back());
  return out;
}

// Starting at each corner, in both directions.
void addClosedOutline(DollarOneRecognizer& r, ShapeTemplate shape, std::vector<ShapePoint> corners) {
  for (int reversed = 0; reversed < 2; ++reversed) {
    for (size_t start = 0; start < corners.size(); ++start) {
      std::vector<ShapePoint> ring;
      // Runs one past the last corner, and the modulo brings it back to the start to close the
      // ring.
      for (size_t i = 0; i <= corners.size(); ++i) ring.push_back(corners[(start + i) % corners.size()]);
      r.addTemplate(shape, polyline(ring, 16));
    }
    std::reverse(corners.begin(), corners.end());
  }
}

}  // namespace

std::vector<ShapePoint> dollarNormalise(const std::vector<ShapePoint>& input) {
  // Guards what follows: resample needs a first point and a step above zero.
  if (input.size() < 2 || pathLength(input) <= 0) return {};
  std::vector<ShapePoint> pts = resample(input, DollarOneRecognizer::kSamplePoints);
  ShapePoint c = centroid(pts);
  // Turns the stroke so its centroid lies in the positive x direction from its first point. That
  // cancels most of the drawn rotation and leaves a small remainder for distanceAtBestAngle.
  pts = rotateBy(pts, -std::atan2(c.y - pts.front().y, c.x - pts.front().x));
  double minX = std::numeric_limits<double>::max(), minY = minX, maxX = -minX, maxY = -minX;
  for (auto q : pts) minX = std::min(minX, q.x), maxX = std::max(maxX, q.x), minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
  double w = maxX - minX, h = maxY - minY;
  double longSide = std::max(w, h);
  if (longSide <= 0) return {};
  // A 100 × 20 box has ratio 0.2 and is scaled by 2.5 both ways to 250 × 50; a 100 × 50 box is
  // stretched to 250 × 250. The thin case also keeps a perfectly flat line from dividing by a zero
  // side.
  bool thin = std::min(w, h) / longSide < DollarOneRecognizer::kThinRatio;
  double sx = DollarOneRecognizer::kSquareSize / (thin ? longSide : w);
  double sy = DollarOneRecognizer::kSquareSize / (thin ? longSide : h);
  for (auto& q : pts) q.x *= sx, q.y *= sy;
  // Taken again because scaling about the origin has moved the centroid.
  c = centroid(pts);
  for (auto& q : pts) q.x -= c.x, q.y -= c.y;
  return pts;
}

void DollarOneRecognizer::addTemplate(ShapeTemplate shape, const std::vector<ShapePoint>& points) {
  std::vector<ShapePoint> n = dollarNormalise(points);
  // A degenerate template is dropped silently.
  if (!n.empty()) samples_.push_back({shape, std::move(n)});
}

std::optional<ShapeMatch> DollarOneRecognizer::recognise(const std::vector<ShapePoint>& points) const {
  std::vector<ShapePoint> pts = dollarNormalise(points);
  if (pts.empty() || samples_.empty()) return std::nullopt;
  double best = std::numeric_limits<double>::max();
  ShapeTemplate shape = ShapeTemplate::line;
  for (const Sample& s : samples_) {
    double d = distanceAtBestAngle(pts, s.points);
    // Strictly less, so on a tie the template added first wins.
    if (d < best) best = d, shape = s.shape;
  }
  // A mean distance of 17.7 scores about 0.9, and anything past kHalfDiagonal scores 0. Some shape
  // is returned however poor the fit, so callers must judge by the score.
  return ShapeMatch{shape, std::clamp(1 - best / kHalfDiagonal, 0.0, 1.0)};
}

const DollarOneRecognizer& DollarOneRecognizer::standard() {
  static const DollarOneRecognizer r = [] {
    DollarOneRecognizer d;
    // One direction is enough: after the rotation in dollarNormalise, a line drawn backwards gives
    // the same points.
    d.addTemplate(ShapeTemplate::line, {{0, 0}, {100, 0}});
    // Circles from eight starts, both ways round.
    for (int dir = -1; dir <= 1; dir += 2) {
      for (int start = 0; start < 8; ++start) {
        std::vector<ShapePoint> c;
        // Inclusive, so the last point falls on the first and the circle is closed.
        for (int i = 0; i <= 64; ++i) {
          double a = start * std::numbers::pi / 4 + dir * i * 2 * std::numbers::pi / 64;
          c.push_back({100 * std::cos(a), 100 * std::sin(a)});
        }
        d.addTemplate(ShapeTemplate::circle, c);
      }
    }
    addClosedOutline(d, ShapeTemplate::rectangle, {{0, 0}, {100, 0}, {100, 100}, {0, 100}});
    // Separate proportions are needed because rotation comes before scaling: a 2:1 rectangle is
    // tilted by another angle than a square, and stretching does not make them equal.
    addClosedOutline(d, ShapeTemplate::rectangle, {{0, 0}, {200, 0}, {200, 100}, {0, 100}});
    addClosedOutline(d, ShapeTemplate::rectangle, {{0, 0}, {100, 0}, {100, 200}, {0, 200}});
    addClosedOutline(d, ShapeTemplate::triangle, {{50, 0}, {100, 87}, {0, 87}});
    std::vector<ShapePoint> star;
    for (int i = 0; i < 5; ++i) {
      // Each step is 144°, two fifths of a turn, so the corners skip every other tip and the
      // outline crosses itself as a hand-drawn star does.
      double a = -std::numbers::pi / 2 + i * 4 * std::numbers::pi / 5;
      star.push_back({100 * std::cos(a), 100 * std::sin(a)});
    }
    addClosedOutline(d, ShapeTemplate::star, star);
    return d;
  }();
  return r;
}

}  // namespace plumo::canvas
