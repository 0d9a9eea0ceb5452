// The LSTM step's builds (plain, AVX2, AVX-512) against the cell worked out in double, on hidden sizes
// that fill the packed blocks and not, with stale values in the padding and beyond the state.
#include "engine/onnx/vector_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace plumo::onnx::detail {
namespace {

double sigmoidOf(double v) { return 1.0 / (1.0 + std::exp(-v)); }

struct Packed {
  int64_t hidden, width;  // width: the blocked gate row, 4 * kLstmBlock per block
  std::vector<float> r, xw, bias, h, c;
};

Packed randomPacked(int64_t H, std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const int64_t blocks = (H + kLstmBlock - 1) / kLstmBlock, W = 4 * kLstmBlock;
  Packed p{H, blocks * W, {}, {}, {}, {}, {}};
  auto fill = [&](std::vector<float>& v, size_t n, float scale) {
    v.resize(n);
    for (float& e : v) e = scale * u(rng);
  };
  fill(p.r, static_cast<size_t>(blocks * H * W), 0.5f);
  fill(p.xw, static_cast<size_t>(p.width), 2.0f);
  fill(p.bias, static_cast<size_t>(p.width), 1.0f);
  fill(p.h, static_cast<size_t>(H), 1.0f);
  fill(p.c, static_cast<size_t>(H), 2.0f);
  return p;
}

// The cell in double straight from the blocked layout: unit k is gate g's column k % B of block k / B.
void referenceStep(const Packed& p, std::vector<double>& c, std::vector<double>& h) {
  constexpr int64_t B = kLstmBlock, W = 4 * kLstmBlock;
  const int64_t H = p.hidden;
  h.assign(static_cast<size_t>(H), 0.0);
  for (int64_t k = 0; k < H; ++k) {
    double gate[4];
    for (int64_t g = 0; g < 4; ++g) {
      const int64_t e = k / B * W + g * B + k % B;
      double sum = double{p.xw[static_cast<size_t>(e)]} + p.bias[static_cast<size_t>(e)];
      for (int64_t j = 0; j < H; ++j)
        sum += double{p.r[static_cast<size_t>((k / B) * H * W + j * W + g * B + k % B)]} * p.h[static_cast<size_t>(j)];
      gate[g] = sum;
    }
    // Gate order: input, output, forget, cell.
    const double cNew = sigmoidOf(gate[2]) * c[static_cast<size_t>(k)] + sigmoidOf(gate[0]) * std::tanh(gate[3]);
    c[static_cast<size_t>(k)] = cNew;
    h[static_cast<size_t>(k)] = sigmoidOf(gate[1]) * std::tanh(cNew);
  }
}

TEST(LstmStep, EveryBuildMatchesTheCellOverSeveralSteps) {
  const LstmStepBuilds builds = lstmStepBuilds();
  ASSERT_NE(builds.baseline, nullptr);
  const std::pair<const char*, LstmStepFn> all[] = {
      {"baseline", builds.baseline}, {"avx2", builds.avx2}, {"avx512", builds.avx512}};
  std::mt19937 rng(7);
  for (int64_t H : {1, 5, 16, 17, 40, 192}) {
    const Packed start = randomPacked(H, rng);
    for (const auto& [name, step] : all) {
      if (!step) continue;
      SCOPED_TRACE(std::string(name) + " H=" + std::to_string(H));
      Packed p = start;
      std::vector<double> c(p.c.begin(), p.c.end()), h;
      // The state carries from step to step; the output row has room past H to show it stays untouched.
      for (int step_ = 0; step_ < 3; ++step_) {
        referenceStep(p, c, h);
        std::vector<float> next(static_cast<size_t>(H + 3), 42.0f);
        step(p.r.data(), p.xw.data(), p.bias.data(), p.h.data(), p.c.data(), next.data(), H);
        for (int64_t k = 0; k < H; ++k) {
          ASSERT_NEAR(next[static_cast<size_t>(k)], h[static_cast<size_t>(k)], 2e-5)
              << "unit " << k << ", step " << step_;
          ASSERT_NEAR(p.c[static_cast<size_t>(k)], c[static_cast<size_t>(k)], 2e-5)
              << "unit " << k << ", step " << step_;
        }
        for (int64_t k = H; k < H + 3; ++k) EXPECT_EQ(next[static_cast<size_t>(k)], 42.0f);
        std::copy_n(next.begin(), H, p.h.begin());
      }
    }
  }
}

}  // namespace
}  // namespace plumo::onnx::detail
