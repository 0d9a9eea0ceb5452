// Stroke feature encoder: normalise, resample at an even arc-length step, cut each stroke greedily
// into cubic pieces within the fit tolerance, describe each piece by shape and cubic time profile.
#include "engine/recognition/tessary/encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/recognition/tessary/encoder_steps.h"
#include "engine/recognition/tessary/linalg.h"

namespace plumo::tessary {

namespace {

struct Vec2 {
  double x, y;
};

// A cubic with its time profile c1 u + c2 u^2 + c3 u^3. There is no constant term because time is
// counted from the piece's first point.
struct BezierPiece {
  Vec2 p0, p1, p2, p3;
  double c1 = 0, c2 = 0, c3 = 0;
  bool endOfStroke = false;
};

double dist(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

// Smallest and largest value seen, values that are not numbers skipped.
struct Range {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double v) {
    if (std::isnan(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  double extent() const { return hi - lo; }
};

// Uses one origin and one scale for all strokes, so their relative places survive. Empty strokes
// are kept here and skipped later by encode_strokes.
std::vector<Stroke> normalize_sample(const std::vector<Stroke>& strokes, const EncoderParams& p) {
  Range rx, ry, rt;
  const Point* first = nullptr;
  for (const auto& s : strokes) {
    for (const auto& q : s) {
      if (!first) first = &q;
      rx.add(q.x);
      ry.add(q.y);
      rt.add(q.t);
    }
  }
  if (!first) return strokes;
  double k = 1;
  // Height sets the scale and width stands in for flat ink; a lone dot keeps scale 1. Ink 50 high
  // gets k = 0.02, so y runs from 0 to 1.
  if (ry.extent() > p.epsilon) {
    k = 1 / ry.extent();
  } else if (rx.extent() > p.epsilon) {
    k = 1 / rx.extent();
  }
  double rawLength = 0;
  for (const auto& s : strokes) {
    for (size_t i = 1; i < s.size(); ++i) rawLength += dist(s[i].x - s[i - 1].x, s[i].y - s[i - 1].y);
  }
  double duration = rt.extent();
  // Mean speed in scaled units, which makes the total time equal the scaled ink length, pen lifts
  // not counted. With k = 0.02, length 200 and duration 400, v is 0.01 and times run from 0 to 4.
  double v = duration > p.epsilon ? k * rawLength / duration : 0;
  double xFirst = first->x;
  std::vector<Stroke> out;
  out.reserve(strokes.size());
  for (const auto& s : strokes) {
    Stroke n;
    n.reserve(s.size());
    for (const auto& q : s) n.push_back({(q.x - xFirst) * k, (q.y - ry.lo) * k, (q.t - rt.lo) * v});
    out.push_back(std::move(n));
  }
  return out;
}

Point lerp(const Point& a, const Point& b, double f) {
  return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.t + (b.t - a.t) * f};
}

}  // namespace

// Needs at least one point; encode_strokes drops empty strokes before calling.
Stroke resample_stroke(const Stroke& s, const EncoderParams& p) {
  const size_t n = s.size();
  if (n == 1) return s;
  std::vector<double> cum(n, 0.0);
  for (size_t i = 1; i < n; ++i) cum[i] = cum[i - 1] + dist(s[i].x - s[i - 1].x, s[i].y - s[i - 1].y);
  const double total = cum[n - 1];
  // A stroke without length (or with a length that is not a finite number) is its first point.
  if (!(total >= 1e-12) || !std::isfinite(total)) return {s[0]};

  std::vector<double> positions;
  const double ratio = total / p.resample_step;
  // The 2 added allows for the point at 0 and the closing end point. A length of 0.12 at step 0.05
  // gives 0, 0.05, 0.1 and 0.12, so the last interval may be shorter than the rest.
  if (p.resample_step > 0 && std::trunc(ratio) + 2 <= static_cast<double>(p.max_points)) {
    const size_t count = static_cast<size_t>(std::ceil(ratio));
    positions.reserve(count + 1);
    for (size_t j = 0; j < count; ++j) positions.push_back(static_cast<double>(j) * p.resample_step);
    if (positions.empty() || total > positions.back()) positions.push_back(total);
  } else {
    // At least two positions, or the division by count - 1 below would be by zero.
    const size_t count = std::max<uint32_t>(p.max_points, 2);
    positions.reserve(count);
    for (size_t j = 0; j < count; ++j) positions.push_back(static_cast<double>(j) * total / static_cast<double>(count - 1));
  }

  Stroke out;
  out.reserve(positions.size());
  for (double d : positions) {
    // Both ends are copied rather than interpolated, so they stay exact, and the search below sees
    // only positions strictly inside the stroke.
    if (d <= 0) {
      out.push_back(s[0]);
    } else if (d >= total) {
      out.push_back(s[n - 1]);
    } else {
      // Last j with cum[j] <= d; then cum[j] <= d < cum[j + 1].
      size_t lo = 0, hi = n - 1;
      while (hi - lo > 1) {
        size_t mid = lo + (hi - lo) / 2;
        if (cum[mid] <= d) lo = mid; else hi = mid;
      }
      double span = cum[lo + 1] - cum[lo];
      out.push_back(lerp(s[lo], s[lo + 1], span > 0 ? (d - cum[lo]) / span : 0));
    }
  }
  return out;
}

namespace {

// Normalised chord lengths of points i0..i1 into u, from `cum`, their running chord lengths from
// i0 (which the caller extends by one point per candidate rather than summing again).
void chord_parameters(const std::vector<double>& cum, std::vector<double>& u) {
  const size_t m = cum.size();
  u.resize(m);
  const double total = cum[m - 1];
  // Points that coincide have no length to divide by, so they get evenly spaced parameters.
  // Otherwise running lengths 0, 1, 4 become 0, 0.25, 1.
  if (total < 1e-12) {
    for (size_t i = 0; i < m; ++i) u[i] = static_cast<double>(i) / static_cast<double>(std::max<size_t>(m - 1, 1));
  } else {
    for (size_t i = 0; i < m; ++i) u[i] = cum[i] / total;
  }
}

// Cubic weights at u. They add up to 1, and at u = 0 only b0 is left, at u = 1 only b3, which is
// why a piece passes through its end points.
struct Bernstein {
  double b0, b1, b2, b3;
  explicit Bernstein(double u) {
    double w = 1 - u;
    b0 = w * w * w;
    b1 = 3 * u * w * w;
    b2 = 3 * u * u * w;
    b3 = u * u * u;
  }
};

// P1 and P2 by least squares, P0 and P3 pinned to the candidate's ends.
void fit_control_points(const Stroke& q, size_t i0, size_t i1, const std::vector<double>& u, BezierPiece& piece) {
  // Builds the normal equations with matrix [a b; b c]. The pinned ends' share is first taken off
  // each point, and x and y use the same matrix because the weights depend on u alone.
  const size_t m = u.size();
  piece.p0 = {q[i0].x, q[i0].y};
  piece.p3 = {q[i1].x, q[i1].y};
  const Vec2 p0 = piece.p0, p3 = piece.p3;
  double a = 0, b = 0, c = 0, hx1 = 0, hx2 = 0, hy1 = 0, hy2 = 0;
  for (size_t i = 0; i < m; ++i) {
    Bernstein w(u[i]);
    a += w.b1 * w.b1;
    b += w.b1 * w.b2;
    c += w.b2 * w.b2;
    double rx = q[i0 + i].x - w.b0 * p0.x - w.b3 * p3.x;
    double ry = q[i0 + i].y - w.b0 * p0.y - w.b3 * p3.y;
    hx1 += w.b1 * rx;
    hx2 += w.b2 * rx;
    hy1 += w.b1 * ry;
    hy2 += w.b2 * ry;
  }
  linalg::Sym2 s = linalg::eigenSym2(a, b, c);
  double delta = static_cast<double>(std::max<size_t>(m, 2)) * s.lambda1 * linalg::kMachineEpsilon;
  // Two points, or a nearly singular matrix, cannot settle both inner control points, so they go
  // at thirds of the chord: ends 0 and 3 give 1 and 2. The negated test sends NaN eigenvalues here
  // as well.
  if (m <= 2 || !(s.lambda1 > delta && s.lambda2 > delta)) {
    piece.p1 = {p0.x + (p3.x - p0.x) / 3, p0.y + (p3.y - p0.y) / 3};
    piece.p2 = {p0.x + 2 * (p3.x - p0.x) / 3, p0.y + 2 * (p3.y - p0.y) / 3};
    return;
  }
  auto xs = linalg::solveSym2(s, {hx1, hx2});
  auto ys = linalg::solveSym2(s, {hy1, hy2});
  piece.p1 = {xs[0], ys[0]};
  piece.p2 = {xs[1], ys[1]};
}

// Largest distance of the candidate's points from the fitted cubic; distances that are not numbers are ignored.
double fit_error(const Stroke& q, size_t i0, const std::vector<double>& u, const BezierPiece& piece) {
  double e = 0;
  for (size_t i = 0; i < u.size(); ++i) {
    Bernstein w(u[i]);
    double bx = w.b0 * piece.p0.x + w.b1 * piece.p1.x + w.b2 * piece.p2.x + w.b3 * piece.p3.x;
    double by = w.b0 * piece.p0.y + w.b1 * piece.p1.y + w.b2 * piece.p2.y + w.b3 * piece.p3.y;
    double d = dist(q[i0 + i].x - bx, q[i0 + i].y - by);
    if (!std::isnan(d)) e = std::max(e, d);
  }
  return e;
}

// Least squares for the time coefficients. The curve starts at 0 but its end is not pinned. A
// two-point piece has u = 0 and 1, which yields just c1 + c2 + c3 = tau, so the solver has to cope
// with a singular matrix.
void fit_time_profile(const Stroke& q, size_t i0, const std::vector<double>& u, BezierPiece& piece) {
  linalg::Mat3 n{};
  std::array<double, 3> g{0, 0, 0};
  for (size_t i = 0; i < u.size(); ++i) {
    double tau = q[i0 + i].t - q[i0].t;
    const double col[3] = {u[i], u[i] * u[i], u[i] * u[i] * u[i]};
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) n[r][k] += col[r] * col[k];
      g[r] += col[r] * tau;
    }
  }
  auto coeff = linalg::minNormSolve3(n, g, u.size());
  piece.c1 = coeff[0];
  piece.c2 = coeff[1];
  piece.c3 = coeff[2];
}

struct Fit {
  size_t i0 = 0, i1 = 0;
  BezierPiece piece;
  std::vector<double> u;
};

// Time is fitted here and not per candidate, since acceptance depends on position alone.
void emit(const Stroke& q, Fit& fit, std::vector<BezierPiece>& out) {
  fit_time_profile(q, fit.i0, fit.u, fit.piece);
  out.push_back(fit.piece);
}

std::vector<BezierPiece> fit_pieces(const Stroke& q, const EncoderParams& p) {
  std::vector<BezierPiece> out;
  const size_t n = q.size();
  if (n == 1) {
    Vec2 at{q[0].x, q[0].y};
    // A dot becomes four equal control points with no time course, and is its own stroke end.
    out.push_back({at, at, at, at, 0, 0, 0, true});
    return out;
  }
  size_t i0 = 0, i1 = 1;
  Fit latest, cand;
  std::vector<double> cum{0.0};
  while (true) {
    cand.i0 = i0;
    cand.i1 = i1;
    // Adds one length per candidate, which works because i1 moves by one each round or cum starts
    // afresh.
    cum.push_back(cum.back() + dist(q[i1].x - q[i1 - 1].x, q[i1].y - q[i1 - 1].y));
    chord_parameters(cum, cand.u);
    fit_control_points(q, i0, i1, cand.u, cand.piece);
    double err = fit_error(q, i0, cand.u, cand.piece);
    size_t span = i1 - i0;
    // A one-interval candidate is always kept, so every piece makes progress.
    bool accepted = err <= p.fit_tolerance || span < p.min_split_span || span == 1;
    if (accepted) {
      std::swap(latest, cand);  // the buffers change hands rather than being made again
      if (i1 == n - 1) {
        emit(q, latest, out);
        break;
      }
      ++i1;
    } else {
      // A failing candidate spans at least two intervals, so latest already holds an accepted fit
      // from the same i0.
      emit(q, latest, out);
      i0 = i1 - 1;
      i1 = i0 + 1;
      // Lengths restart at the new i0; sums left from the old piece would shift every parameter.
      cum.assign(1, 0.0);
    }
  }
  // Set on the last piece alone: frameGroups in the text reader counts these flags to tell which
  // stroke a frame belongs to.
  out.back().endOfStroke = true;
  return out;
}

// Brings an angle into -pi up to, but not including, pi, as the difference of two atan2 results
// can lie outside. 1.5 pi becomes -0.5 pi.
double wrapAngle(double a) {
  constexpr double pi = std::numbers::pi;
  return (a + pi) - 2 * pi * std::floor((a + pi) / (2 * pi)) - pi;
}

// NaN fails both comparisons and passes through, whereas std::fmin in appendRow would replace it
// with the limit.
double clampKeepNaN(double v, double limit) {
  if (v > limit) return limit;
  if (v < -limit) return -limit;
  return v;
}

// The order of these pushes is the column layout of the model's input. They must add up to
// kFeatureDim values, with the end flag last, where frameGroups reads it.
void appendRow(const BezierPiece& b, const EncoderParams& p, std::vector<double>& out) {
  double cx = b.p3.x - b.p0.x, cy = b.p3.y - b.p0.y;
  double chordLen = dist(cx, cy);
  double chordAngle = std::atan2(cy, cx);
  // The floor keeps a piece whose ends meet from dividing by zero; the arm ratios that then grow
  // huge are capped below.
  double denom = std::fmax(chordLen, p.epsilon);
  out.push_back(cx);
  out.push_back(cy);
  out.push_back(std::fmin(dist(b.p1.x - b.p0.x, b.p1.y - b.p0.y) / denom, p.max_arm_ratio));
  out.push_back(std::fmin(dist(b.p2.x - b.p3.x, b.p2.y - b.p3.y) / denom, p.max_arm_ratio));
  // Angles are measured from the chord, so turning the piece does not change them. On a straight
  // piece the first arm gives 0, while the second points backwards and wraps to -pi.
  out.push_back(wrapAngle(std::atan2(b.p1.y - b.p0.y, b.p1.x - b.p0.x) - chordAngle));
  out.push_back(wrapAngle(std::atan2(b.p2.y - b.p3.y, b.p2.x - b.p3.x) - chordAngle));
  out.push_back(clampKeepNaN(b.c1, p.max_time_coeff));
  out.push_back(clampKeepNaN(b.c2, p.max_time_coeff));
  out.push_back(clampKeepNaN(b.c3, p.max_time_coeff));
  out.push_back(b.endOfStroke ? 1.0 : 0.0);
}

}  // namespace

FeatureRows encode_strokes(const std::vector<Stroke>& strokes, const EncoderParams& params) {
  FeatureRows rows;
  // Normalising comes first because its scale needs every stroke; after that, strokes are
  // resampled and fitted independently.
  for (const auto& s : normalize_sample(strokes, params)) {
    if (s.empty()) continue;
    for (const auto& piece : fit_pieces(resample_stroke(s, params), params)) {
      appendRow(piece, params, rows.values);
      ++rows.rows;
    }
  }
  return rows;
}

}  // namespace plumo::tessary
