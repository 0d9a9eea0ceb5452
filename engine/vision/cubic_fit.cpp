/*
 * Turns integer polylines into strokes of joined cubic Bezier curves. Each polyline is fitted by
 * least squares with fixed end tangents; if the error is too large, the point parameters are
 * refined or the points are split at the worst one and both parts fitted recursively. The caller's
 * mapping is applied to the finished control points, so tolerances refer to polyline coordinates.
 */
#include "engine/vision/cubic_fit.h"

#include <algorithm>
#include <cmath>

namespace plumo::vision {

namespace {

Point2f operator+(Point2f a, Point2f b) { return {a.x + b.x, a.y + b.y}; }
Point2f operator-(Point2f a, Point2f b) { return {a.x - b.x, a.y - b.y}; }
Point2f operator*(Point2f a, float s) { return {a.x * s, a.y * s}; }
float dot(Point2f a, Point2f b) { return a.x * b.x + a.y * b.y; }
float length(Point2f a) { return std::sqrt(dot(a, a)); }

// Coincident points have no direction; the zero vector avoids a division by zero.
Point2f unitOr0(Point2f v) {
  const float len = length(v);
  return len > 0.000000001f ? v * (1.0f / len) : Point2f{0, 0};
}

// Returns a squared distance, so a miss of 3 units gives 9 to compare with the limits. The end
// points are skipped because the curve passes through them. For three or more points the split
// index is always an interior one.
float maxError(const std::vector<Point2f>& p, const std::vector<float>& u, const Cubic& c, size_t* split) {
  float emax = 0;
  if (split) *split = p.size() / 2;
  for (size_t i = 1; i + 1 < p.size(); ++i) {
    const Point2f d = bezier_at(c, u[i]) - p[i];
    const float e = dot(d, d);
    if (e > emax) {
      emax = e;
      if (split) *split = i;
    }
  }
  return emax;
}

}  // namespace

Point2f bezier_at(const Cubic& c, float u) {
  const float v = 1 - u;
  const float b0 = v * v * v, b1 = 3 * u * v * v, b2 = 3 * u * u * v, b3 = u * u * u;
  return c.p0 * b0 + c.p1 * b1 + c.p2 * b2 + c.p3 * b3;
}

// Solves for the two handle lengths a1 and a2 along the given tangents; the end points stay fixed.
Cubic generate_bezier(const std::vector<Point2f>& p, const std::vector<float>& u, Point2f t1, Point2f t2) {
  const Point2f first = p.front(), last = p.back();
  float c11 = 0, c12 = 0, c22 = 0, x1 = 0, x2 = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const float t = u[i], v = 1 - t;
    const float b0 = v * v * v, b1 = 3 * t * v * v, b2 = 3 * t * t * v, b3 = t * t * t;
    const Point2f a1 = t1 * b1, a2 = t2 * b2;
    c11 += dot(a1, a1);
    c12 += dot(a1, a2);
    c22 += dot(a2, a2);
    // What remains of the point once both inner control points sit on their end points; the
    // handles have to make up this difference.
    const Point2f tmp = p[i] - (first * (b0 + b1) + last * (b2 + b3));
    x1 += dot(a1, tmp);
    x2 += dot(a2, tmp);
  }
  const float det = c11 * c22 - c12 * c12;
  const float dist = length(first - last);
  float a1, a2;
  // Cramer's rule on the 2x2 normal equations. A zero tangent makes the determinant vanish, hence
  // the fallback.
  if (std::abs(det) > 0.000000001f) {
    a1 = (x1 * c22 - x2 * c12) / det;
    a2 = (c11 * x2 - c12 * x1) / det;
  } else {
    a1 = a2 = dist / 3;
  }
  // A negative length would turn the handle backwards and a huge one would make loops. For ends 9
  // apart, lengths above 18 or below 0.000001 become 3.
  if (a1 < 0.000001f || a1 > 2 * dist) a1 = dist / 3;
  if (a2 < 0.000001f || a2 > 2 * dist) a2 = dist / 3;
  return {first, first + t1 * a1, last + t2 * a2, last};
}

// One Newton step towards the parameter where the curve's offset from p is perpendicular to its
// tangent. A near-zero denominator keeps u.
float newton_step(const Cubic& c, Point2f p, float u) {
  const float v = 1 - u;
  const Point2f q = bezier_at(c, u);
  const Point2f q1 = ((c.p1 - c.p0) * (v * v) + (c.p2 - c.p1) * (2 * u * v) + (c.p3 - c.p2) * (u * u)) * 3;
  const Point2f q2 = ((c.p2 - c.p1 * 2 + c.p0) * v + (c.p3 - c.p2 * 2 + c.p1) * u) * 6;
  const float num = dot(q - p, q1);
  const float den = dot(q1, q1) + dot(q - p, q2);
  if (std::abs(den) < 0.000000001f) return u;
  return std::clamp(u - num / den, 0.0f, 1.0f);
}

std::vector<float> reparameterize(const std::vector<Point2f>& p, const std::vector<float>& u, const Cubic& c) {
  std::vector<float> out(u.size());
  for (size_t i = 0; i < p.size(); ++i) out[i] = newton_step(c, p[i], u[i]);
  return out;
}

// Tangents point into the curve from their own end, so t2 runs backwards. Curves are appended in
// order along the line.
void fit_cubics(const std::vector<Point2f>& p, Point2f t1, Point2f t2, std::vector<Cubic>& out) {
  const size_t n = p.size();
  if (n < 2) return;
  if (n == 2) {
    const float d = length(p[1] - p[0]) / 3;
    out.push_back({p[0], p[0] + t1 * d, p[1] + t2 * d, p[1]});
    return;
  }
  std::vector<float> u(n, 0.0f);
  // Parameters follow the distance travelled: points at 0, 3 and 10 get 0, 0.3 and 1.
  for (size_t i = 1; i < n; ++i) u[i] = u[i - 1] + length(p[i] - p[i - 1]);
  if (u.back() > 0)
    for (float& v : u) v /= u.back();
  Cubic cubic = generate_bezier(p, u, t1, t2);
  size_t split = n / 2;
  const float emax = maxError(p, u, cubic, &split);
  if (emax < kFitTolerance) {
    out.push_back(cubic);
    return;
  }
  if (emax < kRefineLimit) {
    for (int pass = 0; pass < 4; ++pass) {
      u = reparameterize(p, u, cubic);
      cubic = generate_bezier(p, u, t1, t2);
    }
    if (maxError(p, u, cubic, nullptr) < kFitTolerance) {
      out.push_back(cubic);
      return;
    }
  }
  // The split comes from the first fit, even after refinement. Both halves include point k, so the
  // curves meet there, and each is shorter than p, so the recursion ends.
  const size_t k = split;
  const Point2f tc = unitOr0(p[k + 1] - p[k - 1]);
  // The left part gets the reversed tangent and the right part the forward one, which keeps the
  // direction continuous across the join.
  fit_cubics(std::vector<Point2f>(p.begin(), p.begin() + std::ptrdiff_t(k) + 1), t1, tc * -1.0f, out);
  fit_cubics(std::vector<Point2f>(p.begin() + std::ptrdiff_t(k), p.end()), tc, t2, out);
}

std::vector<CubicStroke> polylines_to_cubic_strokes(const std::vector<Polyline>& polylines, const PointMapping& map) {
  std::vector<CubicStroke> strokes;
  for (const Polyline& line : polylines) {
    // Short lines yield no stroke, so output positions may differ from input positions.
    if (line.size() < 2) continue;
    std::vector<Point2f> p;
    p.reserve(line.size());
    for (const IPoint& q : line) p.push_back({float(q.x), float(q.y)});
    const size_t n = p.size();
    const Point2f t1 = unitOr0(p[1] - p[0]), t2 = unitOr0(p[n - 2] - p[n - 1]);
    CubicStroke stroke;
    fit_cubics(p, t1, t2, stroke);
    for (Cubic& c : stroke) {
      c.p0 = map(c.p0);
      c.p1 = map(c.p1);
      c.p2 = map(c.p2);
      c.p3 = map(c.p3);
    }
    strokes.push_back(std::move(stroke));
  }
  return strokes;
}

}  // namespace plumo::vision
