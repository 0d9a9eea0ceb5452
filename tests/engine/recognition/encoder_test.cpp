// The stroke feature encoder, directly and through the C interface of the real Corvisk.so.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "engine/recognition/tessary/encoder.h"
#include "engine/recognition/tessary/encoder_steps.h"
#include "engine/recognition/tessary/ffi.h"
#include "engine/recognition/tessary/linalg.h"
#include "tests/support/engine_host.h"

using namespace plumo::tessary;

namespace {

constexpr double kPi = std::numbers::pi;
using Row = std::vector<double>;

std::vector<Row> rowsOf(const std::vector<Stroke>& strokes, const EncoderParams& p = {}) {
  FeatureRows f = encode_strokes(strokes, p);
  EXPECT_EQ(f.values.size(), f.rows * kFeatureDim);
  std::vector<Row> out;
  for (size_t r = 0; r < f.rows; ++r) out.emplace_back(f.values.begin() + r * 10, f.values.begin() + (r + 1) * 10);
  return out;
}

// Three periods of a sine wave, 20 wide and 10 high: several pieces.
Stroke wave(double x0, double t0) {
  Stroke s;
  for (int i = 0; i <= 80; ++i) s.push_back({x0 + i * 0.25, 5 + 5 * std::sin(i * 0.25 * 3 * kPi / 10), t0 + i});
  return s;
}

void expectRow(const Row& got, const Row& want, double tol = 1e-6) {
  ASSERT_EQ(got.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    if (i == 5 && std::abs(std::abs(want[5]) - kPi) < 1e-12) {
      EXPECT_NEAR(std::abs(got[5]), kPi, tol) << "feature 5";  // -pi, or just below +pi
    } else {
      EXPECT_NEAR(got[i], want[i], tol) << "feature " << i;
    }
  }
}

const Row kDot = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

}  // namespace

TEST(StrokeEncoder, SamplesWithoutPointsGiveNoRows) {
  EXPECT_TRUE(rowsOf({}).empty());
  EXPECT_TRUE(rowsOf({{}, {}}).empty());
}

TEST(StrokeEncoder, DotsAndCoincidentPointsGiveTheDotRow) {
  const std::vector<std::vector<Stroke>> cases = {
      {{{5, 7, 1}}},
      {{{5, 7, 1}, {5, 7, 2}, {5, 7, 3}}},
      {{}, {{2, 2, 0}}},
  };
  for (const auto& sample : cases) {
    auto rows = rowsOf(sample);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], kDot);
  }
}

TEST(StrokeEncoder, StraightSegmentRow) {
  auto rows = rowsOf({{{0, 0, 0}, {3, 4, 10}}});
  ASSERT_EQ(rows.size(), 1u);
  expectRow(rows[0], {0.75, 1.0, 1.0 / 3, 1.0 / 3, 0, -kPi, 1.25, 0, 0, 1});
}

TEST(StrokeEncoder, ShortDashBesideTallInkIsOnePieceWithEqualTimeCoefficients) {
  // The tall stroke sets the scale (height 10); the dash is 0.03 long after normalising.
  auto rows = rowsOf({{{0, 0, 0}, {0, 10, 10}}, {{1, 5, 10}, {1.3, 5, 11}}});
  ASSERT_EQ(rows.size(), 2u);
  const Row& dash = rows[1];
  // Mean speed: 10.3 raw units over 11 time units, in normalised units.
  double t = 1.0 * (0.1 * 10.3 / 11) / 3;
  expectRow(dash, {0.03, 0, 1.0 / 3, 1.0 / 3, 0, -kPi, t, t, t, 1});
}

TEST(StrokeEncoder, HorizontalLineIsScaledByItsWidth) {
  auto rows = rowsOf({{{2, 3, 0}, {4, 3, 1}, {9, 3, 2}}});
  double dx = 0;
  for (const auto& r : rows) dx += r[0];
  EXPECT_NEAR(dx, 1.0, 1e-12);
}

TEST(StrokeEncoder, EndFlagMarksExactlyTheLastRowOfEachStroke) {
  std::vector<Stroke> sample = {wave(0, 0), {}, wave(30, 100)};
  FeatureRows f = encode_strokes(sample, {});
  ASSERT_GE(f.rows, 4u);
  std::vector<size_t> ends;
  for (size_t r = 0; r < f.rows; ++r) {
    double flag = f.values[r * 10 + 9];
    EXPECT_TRUE(flag == 0.0 || flag == 1.0);
    if (flag == 1.0) ends.push_back(r);
  }
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1], f.rows - 1);
  EXPECT_GE(ends[0], 1u) << "the first arc needs several pieces";
  // Pieces chain: along a stroke each piece starts where the previous one ended.
  double x = 0, y = 0;
  for (size_t r = 0; r <= ends[0]; ++r) {
    x += f.values[r * 10];
    y += f.values[r * 10 + 1];
  }
  EXPECT_NEAR(x, 2.0, 1e-9);  // the wave runs 20 wide; its height 10 is the scale
  EXPECT_NEAR(y, (5 * std::sin(6 * kPi)) / 10, 1e-9);
}

TEST(StrokeEncoder, TimeUnitDoesNotChangeTheRowsAndConstantTimeGivesZeroTimeFeatures) {
  Stroke ms = wave(0, 1000), s;
  for (auto p : ms) s.push_back({p.x, p.y, p.t / 1000});
  auto a = rowsOf({ms}), b = rowsOf({s});
  ASSERT_EQ(a.size(), b.size());
  for (size_t r = 0; r < a.size(); ++r) expectRow(b[r], a[r], 1e-9);

  Stroke flat = wave(0, 0);
  for (auto& p : flat) p.t = 42;
  for (const auto& r : rowsOf({flat})) {
    EXPECT_EQ(r[6], 0.0);
    EXPECT_EQ(r[7], 0.0);
    EXPECT_EQ(r[8], 0.0);
  }
}

TEST(StrokeEncoder, ResamplingStepAndPointCap) {
  EncoderParams p;
  // 1.25 long at step 0.05: 25 even positions, then the end.
  Stroke r = resample_stroke({{0, 0, 0}, {0.75, 1.0, 1.25}}, p);
  ASSERT_EQ(r.size(), 26u);
  EXPECT_NEAR(r[1].x, 0.03, 1e-12);
  EXPECT_NEAR(r[1].t, 0.05, 1e-12);
  EXPECT_EQ(r.back().x, 0.75);

  // 2000 long would need 40001 points: capped to exactly max_points, both ends included.
  Stroke capped = resample_stroke({{0, 0, 0}, {2000, 0, 1}}, p);
  ASSERT_EQ(capped.size(), 20000u);
  EXPECT_EQ(capped.front().x, 0.0);
  EXPECT_EQ(capped.back().x, 2000.0);
  EXPECT_NEAR(capped[1].x, 2000.0 / 19999, 1e-9);
}

TEST(StrokeEncoder, ArmRatiosAndTimeCoefficientsAreClamped) {
  EncoderParams p;
  p.max_arm_ratio = 0.2;
  p.max_time_coeff = 0.5;
  auto rows = rowsOf({{{0, 0, 0}, {3, 4, 10}}}, p);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NEAR(rows[0][2], 0.2, 1e-12);
  EXPECT_NEAR(rows[0][3], 0.2, 1e-12);
  EXPECT_NEAR(rows[0][6], 0.5, 1e-12);

  // A stroke of normalised length 35 drawn over the whole duration: c1 = 35, reported as 20.
  auto fast = rowsOf({{{0, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {34, 0, 1}}});
  ASSERT_EQ(fast.size(), 2u);
  EXPECT_EQ(fast[1][6], 20.0);
}

TEST(StrokeEncoder, OutOfRangeParametersAndNonFiniteInputReturn) {
  const double nan = std::nan(""), inf = INFINITY;
  std::vector<Stroke> curve = {wave(0, 0)};
  struct Case {
    const char* name;
    std::vector<Stroke> sample;
    EncoderParams p;
  };
  EncoderParams zeroStep, nanStep, fewPoints, nanTol, negTime;
  zeroStep.resample_step = 0;
  zeroStep.max_points = 300;  // these fall back to even positions; keep the refits small
  nanStep.resample_step = nan;
  nanStep.max_points = 300;
  fewPoints.max_points = 0;
  nanTol.fit_tolerance = nan;
  negTime.max_time_coeff = -1;
  std::vector<Case> cases = {
      {"zero step", curve, zeroStep},
      {"NaN step", curve, nanStep},
      {"max_points 0", curve, fewPoints},
      {"NaN tolerance", curve, nanTol},
      {"negative time clamp", curve, negTime},
      {"NaN point", {{{0, 0, 0}, {nan, 1, 1}, {2, 2, 2}}}, {}},
      {"infinite point", {{{0, 0, 0}, {inf, 1, 1}}}, {}},
      {"NaN times", {{{0, 0, nan}, {1, 1, nan}}}, {}},
  };
  for (const auto& c : cases) {
    FeatureRows f = encode_strokes(c.sample, c.p);
    EXPECT_GE(f.rows, 1u) << c.name;
    EXPECT_EQ(f.values.size(), f.rows * 10) << c.name;
  }
}

// The C interface of the loaded engine computes exactly what the recognisers see.
TEST(StrokeEncoderC, EngineExportMatchesTheEncoder) {
  auto encode = reinterpret_cast<decltype(&tessary_encode)>(plumo::test::EngineHost::instance().symbol("tessary_encode"));
  auto defaults = reinterpret_cast<decltype(&tessary_default_params)>(
      plumo::test::EngineHost::instance().symbol("tessary_default_params"));
  ASSERT_NE(encode, nullptr);
  ASSERT_NE(defaults, nullptr);
  std::vector<Stroke> sample = {wave(0, 0), {}, {{3, 3, 100}}, wave(30, 150)};
  std::vector<double> points;
  std::vector<uint32_t> lens;
  for (const auto& s : sample) {
    lens.push_back(static_cast<uint32_t>(s.size()));
    for (const auto& p : s) points.insert(points.end(), {p.x, p.y, p.t});
  }
  FeatureRows want = encode_strokes(sample, {});
  int32_t r = encode(points.data(), lens.data(), 4, nullptr, 0, defaults());
  ASSERT_EQ(r, -static_cast<int32_t>(want.rows));

  std::vector<double> out(want.rows * 10 + 10, -7.0);
  EXPECT_EQ(encode(points.data(), lens.data(), 4, out.data(), static_cast<uint32_t>(want.rows - 1), defaults()), r);
  EXPECT_EQ(out, std::vector<double>(out.size(), -7.0)) << "a short buffer stays untouched";
  EXPECT_EQ(encode(points.data(), lens.data(), 4, out.data(), static_cast<uint32_t>(want.rows), defaults()), -r);
  EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + want.rows * 10), want.values);
  EXPECT_EQ(out[want.rows * 10], -7.0) << "nothing beyond R rows is written";
}

namespace {

// The textbook sweep: on until every entry off the diagonal is below 1e-300, at most 64 sweeps.
linalg::Mat3 sweptToTiny(linalg::Mat3& n) {
  linalg::Mat3 v{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (int sweep = 0; sweep < 64 && std::abs(n[0][1]) + std::abs(n[0][2]) + std::abs(n[1][2]) > 1e-300; ++sweep) {
    for (auto [p, q] : {std::pair{0, 1}, {0, 2}, {1, 2}}) {
      if (!(std::abs(n[p][q]) > 1e-300)) continue;
      double theta = (n[q][q] - n[p][p]) / (2 * n[p][q]);
      double t = std::abs(theta) > 1e150 ? 1 / (2 * theta)
                                         : std::copysign(1.0, theta) / (std::abs(theta) + std::sqrt(theta * theta + 1));
      double cs = 1 / std::sqrt(t * t + 1), sn = t * cs;
      auto turn = [&](auto at) {
        for (int k = 0; k < 3; ++k) {
          double xp = at(k, p), xq = at(k, q);
          at(k, p) = cs * xp - sn * xq;
          at(k, q) = sn * xp + cs * xq;
        }
      };
      turn([&](int k, int j) -> double& { return n[k][j]; });
      turn([&](int k, int j) -> double& { return n[j][k]; });
      turn([&](int k, int j) -> double& { return v[k][j]; });
    }
  }
  return v;
}

}  // namespace

TEST(StrokeEncoder, TimeProfileEigenvectorsAreBitForBitThoseOfSweepingToTheEnd) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0, 1), wide(-1e3, 1e3);
  for (int i = 0; i < 20000; ++i) {
    linalg::Mat3 n{};
    if (i % 4 == 3) {  // any symmetric matrix
      for (int r = 0; r < 3; ++r)
        for (int c = r; c < 3; ++c) n[r][c] = n[c][r] = (i % 8 == 3 && r != c) ? 0 : wide(random);
    } else {  // the normal equations of the time fit: [u, u^2, u^3] over a stroke piece's samples
      const int samples = 2 + i % 30;
      for (int s = 0; s < samples; ++s) {
        const double u = i % 4 == 2 ? double(s % 3) / 2 : unit(random);  // repeated samples: rank 2
        const double col[3] = {u, u * u, u * u * u};
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) n[r][c] += col[r] * col[c];
      }
    }
    linalg::Mat3 fast = n, slow = n;
    const linalg::Mat3 v = linalg::jacobiEigen3(fast), want = sweptToTiny(slow);
    ASSERT_EQ(std::memcmp(&v, &want, sizeof v), 0) << "matrix " << i;
    for (int k = 0; k < 3; ++k) ASSERT_EQ(std::memcmp(&fast[k][k], &slow[k][k], sizeof(double)), 0) << "matrix " << i;
  }
}

// Pinned over 200 pen-like samples (a few strokes of wandering, sometimes repeating points, the
// pen's timing jittered) from the piece fit's first form, which summed each candidate's chord
// lengths afresh: the readers' models were trained on exactly these rows.
TEST(StrokeEncoder, RowsAreBitForBitThoseTheModelsWereTrainedOn) {
  std::mt19937 bits(5);  // raw bits: the library's distributions may differ between versions
  auto unit = [&] { return static_cast<double>(bits() % 1000001) / 1000000.0; };
  uint64_t h = 1469598103934665603ull;
  size_t rows = 0;
  for (int i = 0; i < 200; ++i) {
    std::vector<Stroke> sample(1 + bits() % 6);
    double t = 0;
    for (Stroke& s : sample) {
      double x = unit() * 40, y = unit() * 10, heading = unit() * 2 * kPi;
      for (size_t k = 0, n = 1 + bits() % 90; k < n; ++k) {
        if (bits() % 9 != 0) {  // else the pen stays put
          heading += (unit() - 0.5) * 1.5;
          x += std::cos(heading) * (0.2 + unit());
          y += std::sin(heading) * (0.2 + unit());
        }
        t += 8 + unit() * 4;
        s.push_back({x, y, t});
      }
    }
    FeatureRows f = encode_strokes(sample, {});
    rows += f.rows;
    for (double v : f.values) {
      uint64_t b;
      std::memcpy(&b, &v, sizeof b);
      h = (h ^ b) * 1099511628211ull;
    }
  }
  EXPECT_GT(rows, 2000u);
  EXPECT_EQ(h, 6468583120957143657ull) << h;
}
