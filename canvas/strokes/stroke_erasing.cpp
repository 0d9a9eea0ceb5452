/*
 * Splits strokes where an eraser path covers their points and returns what is left as new strokes.
 * For each stroke a bounding box test comes first, then each point is marked covered or not, the
 * uncovered runs are collected, and each run of two or more points becomes a piece whose cut ends
 * are narrowed. An untouched stroke comes back as the same object, and eraseFromPage uses that
 * identity to tell which strokes changed.
 */
#include "canvas/strokes/stroke_erasing.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace plumo::canvas {
namespace {

struct Box {
  double left, top, right, bottom;
};

struct Run {
  int start;
  int end;  // inclusive
  bool cutBefore;
  bool cutAfter;
};

std::optional<Box> bounds(const std::vector<SP>& pts) {
  if (pts.empty()) return std::nullopt;
  // `w` counts as a radius here, so the box encloses the ink and not just the points.
  Box b{pts[0].x - pts[0].w, pts[0].y - pts[0].w, pts[0].x + pts[0].w, pts[0].y + pts[0].w};
  for (const SP& p : pts) {
    b.left = std::min(b.left, p.x - p.w);
    b.top = std::min(b.top, p.y - p.w);
    b.right = std::max(b.right, p.x + p.w);
    b.bottom = std::max(b.bottom, p.y + p.w);
  }
  return b;
}

double distanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double len2 = dx * dx + dy * dy;
  // A segment this short is treated as its first point, which avoids dividing by a length near
  // zero.
  if (len2 <= 1e-6) return std::hypot(px - ax, py - ay);
  // The clamp keeps the nearest position on the segment instead of on the endless line through it.
  double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

bool covers(const std::vector<SP>& eraser, const SP& p) {
  if (eraser.empty()) return false;
  if (eraser.size() == 1) return std::hypot(p.x - eraser[0].x, p.y - eraser[0].y) <= eraser[0].w + p.w;
  for (size_t i = 1; i < eraser.size(); ++i) {
    const SP& a = eraser[i - 1];
    const SP& b = eraser[i];
    // The wider end counts for the whole segment: eraser widths 4 and 6 with a point of width 2
    // reach 8.
    if (distanceToSegment(p.x, p.y, a.x, a.y, b.x, b.y) <= std::max(a.w, b.w) + p.w) return true;
  }
  return false;
}

// Lowers widths from the cut along `order` so the cut keeps 30 % and full width returns 2.5 radii on.
template <typename Order>
void ramp(const std::vector<SP>& pts, std::vector<double>& widths, Order order) {
  size_t n = pts.size();
  // For a width of 4 the ramp is 10 long: 1.2 at the cut, 2.6 halfway, and the full 4 from 10
  // onwards.
  double length = 2.5 * pts[order(0)].w;
  if (length <= 1e-6) return;
  double s = 0;
  for (size_t j = 0; j < n; ++j) {
    size_t k = order(j);
    if (j > 0) {
      size_t prev = order(j - 1);
      s += std::hypot(pts[k].x - pts[prev].x, pts[k].y - pts[prev].y);
    }
    if (s >= length) break;
    double f = std::clamp(s / length, 0.0, 1.0);
    // Scales the original width and keeps the smaller value, so where ramps from both ends overlap
    // the order of the two calls does not matter.
    widths[k] = std::min(widths[k], pts[k].w * (0.3 + 0.7 * f));
  }
}

std::vector<SP> taper(std::vector<SP> pts, bool atEnd, bool atStart) {
  size_t n = pts.size();
  // Pieces under 4 points keep their widths.
  if (n < 4 || (!atEnd && !atStart)) return pts;
  std::vector<double> widths(n);
  for (size_t i = 0; i < n; ++i) widths[i] = pts[i].w;
  if (atStart) ramp(pts, widths, [](size_t j) { return j; });
  if (atEnd) ramp(pts, widths, [n](size_t j) { return n - 1 - j; });
  for (size_t i = 0; i < n; ++i) pts[i].w = widths[i];
  return pts;
}

bool apart(const Box& a, const Box& b) {
  return a.right < b.left || a.left > b.right || a.bottom < b.top || a.top > b.bottom;
}

}  // namespace

StrokeList eraseFromStroke(const StrokeRef& stroke, const std::vector<SP>& eraserPath) {
  const std::vector<SP>& pts = stroke->points;
  if (pts.empty() || eraserPath.empty()) return {stroke};
  // Both lists are known to be non-empty here, so the optionals can be dereferenced.
  if (apart(*bounds(pts), *bounds(eraserPath))) return {stroke};

  int n = static_cast<int>(pts.size());
  std::vector<bool> covered(pts.size());
  bool any = false;
  for (int i = 0; i < n; ++i) {
    covered[i] = covers(eraserPath, pts[i]);
    any = any || covered[i];
  }
  if (!any) return {stroke};

  std::vector<Run> runs;
  std::optional<int> open;
  for (int i = 0; i < n; ++i) {
    if (covered[i]) {
      // With points 3 and 4 of 10 covered, this closes run 0 to 2 at point 3, does nothing at 4,
      // and run 5 to 9 is added after the loop. A run that starts above 0 has a cut before it.
      if (open) runs.push_back({*open, i - 1, *open > 0, true});
      open.reset();
    } else if (!open) {
      open = i;
    }
  }
  if (open) runs.push_back({*open, n - 1, *open > 0, false});

  StrokeList pieces;
  for (const Run& r : runs) {
    if (r.end - r.start + 1 < 2) continue;
    std::vector<SP> part(pts.begin() + r.start, pts.begin() + r.end + 1);
    pieces.push_back(app::makeStroke(stroke->withPoints(taper(std::move(part), r.cutAfter, r.cutBefore))));
  }
  return pieces;
}

ErasedPage eraseFromPage(const StrokeList& strokes, const std::vector<SP>& eraserPath) {
  ErasedPage out;
  for (size_t i = 0; i < strokes.size(); ++i) {
    StrokeList result = eraseFromStroke(strokes[i], eraserPath);
    // A lone surviving piece also has size 1, but it is a new object. A stroke erased completely
    // gives an empty result: it is listed as changed and adds no pieces.
    if (result.size() == 1 && result[0] == strokes[i]) continue;
    out.changed.push_back(static_cast<int>(i));
    out.pieces.insert(out.pieces.end(), result.begin(), result.end());
  }
  return out;
}

}  // namespace plumo::canvas
