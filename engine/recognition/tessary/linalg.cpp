// Small dense solvers of the stroke feature encoder.
#include "engine/recognition/tessary/linalg.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plumo::tessary::linalg {

Sym2 eigenSym2(double a, double b, double c) {
  Sym2 s{a, b, c, 0, 0, {1, 0}, {0, 1}};
  double d = (a - c) * (a - c) + 4 * b * b;
  double root = std::sqrt(std::max(0.0, d));
  s.lambda1 = (a + c + root) / 2;
  s.lambda2 = (a + c - root) / 2;
  if (b != 0) {
    double x = s.lambda1 - c, y = b;
    double len = std::sqrt(x * x + y * y);
    s.e1 = {x / len, y / len};
  } else {
    s.e1 = a >= c ? std::array<double, 2>{1, 0} : std::array<double, 2>{0, 1};
  }
  s.e2 = {-s.e1[1], s.e1[0]};
  return s;
}

std::array<double, 2> solveSym2(const Sym2& s, std::array<double, 2> h) {
  std::array<double, 2> out{0, 0};
  const std::array<double, 2>* vecs[2] = {&s.e1, &s.e2};
  const double lambdas[2] = {s.lambda1, s.lambda2};
  for (int k = 0; k < 2; ++k) {
    const auto& e = *vecs[k];
    double w = (e[0] * h[0] + e[1] * h[1]) / lambdas[k];
    out[0] += w * e[0];
    out[1] += w * e[1];
  }
  return out;
}

namespace {

constexpr double kTiny = 1e-300;
constexpr int kMaxSweeps = 64;
constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};

// Replaces (X_p, X_q) by (C*X_p - S*X_q, S*X_p + C*X_q) for the three entries given by `at`.
template <class At>
void rotate(At at, double cs, double sn) {
  for (int k = 0; k < 3; ++k) {
    double xp = at(k, 0), xq = at(k, 1);
    at(k, 0) = cs * xp - sn * xq;
    at(k, 1) = sn * xp + cs * xq;
  }
}

}  // namespace

Mat3 jacobiEigen3(Mat3& n) {
  Mat3 v{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    double off = std::abs(n[0][1]) + std::abs(n[0][2]) + std::abs(n[1][2]);
    if (!(off > kTiny)) break;  // a NaN matrix stops here too
    const Mat3 vBefore = v;
    const std::array<double, 3> diagBefore{n[0][0], n[1][1], n[2][2]};
    for (const auto& pair : kPairs) {
      int p = pair[0], q = pair[1];
      if (!(std::abs(n[p][q]) > kTiny)) continue;
      double theta = (n[q][q] - n[p][p]) / (2 * n[p][q]);
      double t = std::abs(theta) > 1e150 ? 1 / (2 * theta)
                                         : std::copysign(1.0, theta) / (std::abs(theta) + std::sqrt(theta * theta + 1));
      double cs = 1 / std::sqrt(t * t + 1), sn = t * cs;
      rotate([&](int k, int side) -> double& { return n[k][side ? q : p]; }, cs, sn);
      rotate([&](int k, int side) -> double& { return n[side ? q : p][k]; }, cs, sn);
      rotate([&](int k, int side) -> double& { return v[k][side ? q : p]; }, cs, sn);
    }
    // A sweep that moved neither an eigenvalue nor a vector by a bit is followed by sweeps of
    // still smaller angles, which cannot either: stop rather than drive the rest down to kTiny
    // through denormals (up to 64 sweeps, most of the router's feature time).
    const std::array<double, 3> diag{n[0][0], n[1][1], n[2][2]};
    if (std::memcmp(&v, &vBefore, sizeof v) == 0 && std::memcmp(&diag, &diagBefore, sizeof diag) == 0) break;
  }
  return v;
}

std::array<double, 3> minNormSolve3(Mat3 n, std::array<double, 3> g, size_t m) {
  Mat3 v = jacobiEigen3(n);
  std::array<int, 3> order{0, 1, 2};
  // Largest first, equal ones in diagonal order; a NaN eigenvalue sorts last and is never used.
  auto key = [&](int i) { return std::isnan(n[i][i]) ? -INFINITY : n[i][i]; };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) > key(b); });
  double threshold = static_cast<double>(std::max<size_t>(m, 3)) * n[order[0]][order[0]] * kMachineEpsilon;
  std::array<double, 3> x{0, 0, 0};
  for (int i : order) {
    double lambda = n[i][i];
    if (!(lambda > threshold)) continue;
    double dot = v[0][i] * g[0] + v[1][i] * g[1] + v[2][i] * g[2];
    double w = dot / lambda;
    for (int k = 0; k < 3; ++k) x[k] += w * v[k][i];
  }
  return x;
}

}  // namespace plumo::tessary::linalg
