/*
 * Treats a stroke as a polyline with arrays parallel to its points. Cumulative length is the base
 * for constant-speed times and for the wobble's position along the stroke, while curvature feeds
 * the power-law times. Both timing functions start at 0 and, for a non-negative total, never fall,
 * which the binary search in sampleAtTime relies on. The random source is the only argument that
 * changes, so equal seeds and strokes give equal wobbles.
 */
#include "experiments/handwriting/kinematics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plumo::experiments::handwriting {

namespace {
double dist(const Pt& a, const Pt& b) { return std::hypot(b.x - a.x, b.y - a.y); }
}  // namespace

uint64_t RandomSource::nextU64() {
  // Unsigned overflow wraps by definition, and the generator depends on that.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The largest result is 1 - 2^-53, so 1.0 is never returned.
double RandomSource::nextDouble() { return static_cast<double>(nextU64() >> 11) * 0x1.0p-53; }

std::vector<double> cumulativeArcLength(const Stroke& stroke) {
  std::vector<double> s;
  s.reserve(stroke.size());
  for (size_t i = 0; i < stroke.size(); ++i) s.push_back(i == 0 ? 0.0 : s.back() + dist(stroke[i - 1], stroke[i]));
  return s;
}

std::vector<double> speeds(const std::vector<TimedPoint>& samples) {
  const size_t n = samples.size();
  std::vector<double> v(n, 0.0);
  if (n <= 1) return v;
  for (size_t i = 0; i < n; ++i) {
    // Inner samples use both neighbours, the ends only one. Points at 0, 3 and 10 px along a line,
    // timed 0, 10 and 20 ms, give the middle one 10 / 20 = 0.5 px/ms.
    size_t j = std::min(i + 1, n - 1), k = i == 0 ? 0 : i - 1;
    double dt = samples[j].t - samples[k].t;
    // Samples sharing a time keep speed 0 instead of dividing by zero.
    if (dt > 1e-6) v[i] = std::hypot(samples[j].x - samples[k].x, samples[j].y - samples[k].y) / dt;
  }
  return v;
}

std::vector<double> curvatures(const Stroke& stroke) {
  const size_t n = stroke.size();
  std::vector<double> k(n, 0.0);
  if (n <= 2) return k;
  for (size_t i = 1; i + 1 < n; ++i) {
    const Pt &a = stroke[i - 1], &b = stroke[i], &c = stroke[i + 1];
    double ab = dist(a, b), bc = dist(b, c), ca = dist(c, a);
    if (ab < 1e-9 || bc < 1e-9 || ca < 1e-9) continue;
    double cross = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    // The cross product is twice the triangle's area, so this is 1 / radius of the circle through
    // the three points. For (1,0), (0,1), (-1,0) it is 2 * 2 / 4 = 1.
    k[i] = 2.0 * std::abs(cross) / (ab * bc * ca);
  }
  // The ends lack a second neighbour and borrow the value next to them.
  k[0] = k[1];
  k[n - 1] = k[n - 2];
  return k;
}

Pt sampleAtTime(const Stroke& stroke, const std::vector<double>& times, double t) {
  if (stroke.empty()) return {};
  if (stroke.size() == 1 || times.empty()) return stroke.front();
  const size_t m = std::min(stroke.size(), times.size());
  if (t <= times.front()) return stroke.front();
  if (t >= times[m - 1]) return stroke[m - 1];
  size_t lo = 0, hi = m - 1;
  // Keeps times[lo] <= t < times[hi]; the two early returns above make this true at the start.
  while (lo + 1 < hi) {
    size_t mid = (lo + hi) / 2;
    if (t < times[mid]) hi = mid; else lo = mid;
  }
  double span = times[hi] - times[lo];
  double f = span > 1e-9 ? (t - times[lo]) / span : 0.0;
  return {stroke[lo].x + (stroke[hi].x - stroke[lo].x) * f, stroke[lo].y + (stroke[hi].y - stroke[lo].y) * f};
}

std::vector<double> uniformTiming(const Stroke& stroke, double total) {
  std::vector<double> s = cumulativeArcLength(stroke);
  double len = s.empty() ? 0.0 : s.back();
  if (len < 1e-9) return std::vector<double>(stroke.size(), 0.0);
  for (double& v : s) v = v / len * total;
  return s;
}

std::vector<double> powerLawTiming(const Stroke& stroke, double total, bool jerkEnvelope) {
  const size_t n = stroke.size();
  if (n < 2) return std::vector<double>(n, 0.0);
  std::vector<double> k = curvatures(stroke), v(n);
  for (size_t i = 0; i < n; ++i) {
    double r = k[i] > 1e-9 ? 1.0 / k[i] : 1e9;
    // Caps the effective radius near 50 so straight runs do not get unbounded speed: r = 50
    // becomes 25, r = 1e9 about 50.
    double saturated = r / (0.02 * r + 1.0);
    v[i] = std::cbrt(saturated);
  }
  std::vector<double> tau(n, 0.0);
  for (size_t i = 1; i < n; ++i) {
    double m = (v[i - 1] + v[i]) / 2.0;
    // These times are in arbitrary units; dividing by T below leaves only their proportions.
    tau[i] = tau[i - 1] + (m > 1e-9 ? dist(stroke[i - 1], stroke[i]) / m : 0.0);
  }
  double T = tau[n - 1];
  if (T < 1e-9) return std::vector<double>(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    double u = tau[i] / T;
    if (jerkEnvelope) {
      u = std::clamp(u, 0.0, 1.0);
      // Minimum-jerk easing: slow at both ends, with 0.25 mapped to about 0.10 and 0.5 to 0.5.
      u = u * u * u * (10.0 - 15.0 * u + 6.0 * u * u);
    }
    tau[i] = u * total;
  }
  return tau;
}

Stroke humanizeStroke(const Stroke& stroke, RandomSource& random) {
  const size_t n = stroke.size();
  if (n < 3) return stroke;
  std::vector<double> s = cumulativeArcLength(stroke);
  const double len = s.back();
  if (len < 0.001) return stroke;
  constexpr double pi = std::numbers::pi;
  // The draws sit in separate statements because their order decides what a seed produces. For a
  // length of 200 the two amplitudes stay within 9 and 4.95 px.
  const double a1 = (2 * random.nextDouble() - 1) * 0.045 * len;
  const double a2 = (2 * random.nextDouble() - 1) * 0.045 * len * 0.55;
  const double phi1 = 2 * pi * random.nextDouble();
  const double phi2 = 2 * pi * random.nextDouble();
  const double w1 = pi * (random.nextDouble() + 1);
  const double w2 = pi * (2 * random.nextDouble() + 2);
  Stroke out;
  out.reserve(n + 2);
  for (size_t i = 0; i < n; ++i) {
    double u = s[i] / len;
    const Pt& next = stroke[std::min(i + 1, n - 1)];
    const Pt& prev = stroke[i == 0 ? 0 : i - 1];
    double dx = next.x - prev.x, dy = next.y - prev.y, g = std::hypot(dx, dy);
    if (g < 1e-6) {
      out.push_back(stroke[i]);
      continue;
    }
    // The outer sine is 0 at both ends, so the end points stay put and the wobble grows towards
    // the middle, along the normal.
    double w = std::sin(pi * u) * (a1 * std::sin(w1 * u + phi1) + a2 * std::sin(w2 * u + phi2));
    out.push_back({stroke[i].x + (-dy / g) * w, stroke[i].y + (dx / g) * w});
  }
  // In about 60% of cases the start is extended backwards along its first segment by up to a tenth
  // of the length.
  if (random.nextDouble() < 0.6) {
    double ex = out[0].x - out[1].x, ey = out[0].y - out[1].y, e = std::hypot(ex, ey);
    if (e > 1e-6) {
      double reach = 0.1 * len * random.nextDouble();
      out.insert(out.begin(), Pt{out[0].x + ex / e * reach, out[0].y + ey / e * reach});
    }
  }
  if (random.nextDouble() < 0.6) {
    const Pt last = out.back(), before = out[out.size() - 2];
    double ex = last.x - before.x, ey = last.y - before.y, e = std::hypot(ex, ey);
    if (e > 1e-6) {
      double reach = 0.1 * len * random.nextDouble();
      out.push_back({last.x + ex / e * reach, last.y + ey / e * reach});
    }
  }
  return out;
}

}  // namespace plumo::experiments::handwriting
