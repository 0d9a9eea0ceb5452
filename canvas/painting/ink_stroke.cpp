/*
 * Turns a pen stroke's points into a closed ribbon polygon and adds it to a cairo path as a smooth
 * curve. The outline builder scales the points, derives a half-width for each and offsets it to
 * both sides; the smoothing functions then treat the polygon's corners as control points. The path
 * builder joins these steps and leaves filling to its caller. A single point becomes a dot and
 * skips the ribbon entirely.
 */
#include "canvas/painting/ink_stroke.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plumo::canvas {
namespace {

constexpr double kEps = 1e-9;

Vec2 sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 add(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 mul(Vec2 a, double k) { return {a.x * k, a.y * k}; }
Vec2 mid(Vec2 a, Vec2 b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
double len2(Vec2 a) { return a.x * a.x + a.y * a.y; }

Vec2 norm(Vec2 v) {
  double l = std::sqrt(len2(v));
  return l >= kEps ? Vec2{v.x / l, v.y / l} : Vec2{1, 0};
}

// The threshold applies to the squared length, so points closer than about 3e-5 count as
// coincident and get the direction (1, 0).
Vec2 safeDir(Vec2 a, Vec2 b) {
  Vec2 d = sub(b, a);
  return len2(d) >= kEps ? norm(d) : Vec2{1, 0};
}

// Runs from 0.35 at the tip to 1 at full width, so an end narrows but does not vanish.
double lerpTaper(double u) { return std::clamp(u, 0.0, 1.0) * 0.65 + 0.35; }

// Quadratic Bezier in cairo's cubic form.
void quadTo(cairo_t* cr, Vec2 from, Vec2 c, Vec2 to) {
  cairo_curve_to(cr, from.x + 2.0 / 3.0 * (c.x - from.x), from.y + 2.0 / 3.0 * (c.y - from.y),
                 to.x + 2.0 / 3.0 * (c.x - to.x), to.y + 2.0 / 3.0 * (c.y - to.y), to.x, to.y);
}

}  // namespace

// A quarter of the points, from 1 to 6: 8 points taper over 2 at each end, 100 points over 6.
int inkTaperLength(int n) { return std::clamp(n / 4, 1, 6); }

InkOutline buildInkStrokeOutline(const std::vector<app::SP>& points, double s) {
  InkOutline out;
  const int n = static_cast<int>(points.size());
  if (n == 0) return out;
  std::vector<Vec2> p(n);
  for (int i = 0; i < n; ++i) p[i] = {points[i].x * s, points[i].y * s};
  if (n == 1) {
    out.dot = InkDot{p[0], std::max(points[0].w * s, kDotFloor)};
    return out;
  }

  std::vector<double> d(n);
  double sum = 0;
  for (int i = 1; i < n; ++i) {
    d[i] = std::sqrt(len2(sub(p[i], p[i - 1])));
    sum += d[i];
  }
  // The first point has no segment before it, so it borrows the next one; n is at least 2 here.
  d[0] = d[1];
  double mean = sum / (n - 1);
  std::vector<double> f(n, 1.0);
  if (mean > 0) {
    // Distance between points stands for speed. Up to the mean the factor is 1; at three times the
    // mean or more it bottoms out at 0.55.
    for (int i = 0; i < n; ++i) f[i] = 1 - (std::clamp(d[i] / mean - 1, 0.0, 2.0) / 2) * 0.45;
  }
  const int T = inkTaperLength(n);
  std::vector<double> h(n);
  for (int i = 0; i < n; ++i) {
    // Averaging with both neighbours keeps a single fast segment from pinching the ribbon
    // abruptly.
    double g = (f[std::max(i - 1, 0)] + f[i] + f[std::min(i + 1, n - 1)]) / 3;
    double t = i < T ? lerpTaper(static_cast<double>(i) / T) : 1.0;
    // In a short stroke both tapers can cover a point; the narrower wins.
    if (i >= n - T) t = std::min(t, lerpTaper(static_cast<double>(n - 1 - i) / T));
    h[i] = std::max(points[i].w * s * g * t, kWidthFloor);
  }

  std::vector<Vec2> left(n), right(n);
  Vec2 prev = safeDir(p[0], p[1]);
  for (int i = 0; i < n; ++i) {
    Vec2 in;
    if (i == 0) {
      Vec2 v = sub(p[1], p[0]);
      in = len2(v) >= kEps ? norm(v) : Vec2{1, 0};
    } else {
      Vec2 v = sub(p[i], p[i - 1]);
      in = len2(v) >= kEps ? norm(v) : prev;
    }
    Vec2 outDir = in;
    if (i < n - 1) {
      Vec2 v = sub(p[i + 1], p[i]);
      outDir = len2(v) >= kEps ? norm(v) : prev;
    }
    Vec2 sumDir = add(in, outDir);
    // At an exact reversal the two directions cancel out, so the incoming one is kept to give a
    // usable normal.
    if (len2(sumDir) < kEps) sumDir = in;
    double l = std::sqrt(len2(sumDir));
    Vec2 dir = l >= kEps ? Vec2{sumDir.x / l, sumDir.y / l} : Vec2{1, 0};
    prev = dir;
    Vec2 normal{-dir.y, dir.x};
    left[i] = add(p[i], mul(normal, h[i]));
    right[i] = sub(p[i], mul(normal, h[i]));
  }
  out.outline = std::move(left);
  // The right side goes in backwards so the polygon runs around the ribbon without crossing it.
  out.outline.insert(out.outline.end(), right.rbegin(), right.rend());
  return out;
}

Vec2 startOfSmoothedOutline(const std::vector<Vec2>& outline) {
  return outline.size() < 2 ? Vec2{0, 0} : mid(outline[0], outline[1]);
}

std::vector<std::pair<Vec2, Vec2>> smoothedOutlineCurves(const std::vector<Vec2>& o) {
  std::vector<std::pair<Vec2, Vec2>> curves;
  const size_t m = o.size();
  if (m < 3) return curves;
  curves.reserve(m);
  for (size_t i = 1; i + 1 < m; ++i) curves.emplace_back(o[i], mid(o[i], o[i + 1]));
  // The last two curves close the loop, ending at the midpoint of the first two corners, where the
  // path started.
  curves.emplace_back(o[m - 1], mid(o[m - 1], o[0]));
  curves.emplace_back(o[0], mid(o[0], o[1]));
  return curves;
}

void buildInkStrokePath(cairo_t* cr, const std::vector<app::SP>& points, double scale) {
  InkOutline ink = buildInkStrokeOutline(points, scale);
  if (ink.dot) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, ink.dot->centre.x, ink.dot->centre.y, ink.dot->radius, 0, 2 * std::numbers::pi);
    cairo_close_path(cr);
    return;
  }
  const auto& o = ink.outline;
  if (o.empty()) return;
  if (o.size() < 3) {
    cairo_move_to(cr, o[0].x, o[0].y);
    for (size_t i = 1; i < o.size(); ++i) cairo_line_to(cr, o[i].x, o[i].y);
    cairo_close_path(cr);
    return;
  }
  Vec2 at = startOfSmoothedOutline(o);
  cairo_move_to(cr, at.x, at.y);
  for (const auto& [c, end] : smoothedOutlineCurves(o)) {
    quadTo(cr, at, c, end);
    at = end;
  }
  cairo_close_path(cr);
}

}  // namespace plumo::canvas
