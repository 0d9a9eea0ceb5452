// Stroke feature encoder throughput on a handwritten-like page, and beam search cost per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "engine/recognition/ctc_decode.h"
#include "engine/recognition/tessary/encoder.h"

using namespace plumo;

namespace {

// 2,000 points: 40 strokes of 50 points, loops and hooks of letter size across a few lines.
std::vector<tessary::Stroke> page() {
  std::vector<tessary::Stroke> strokes;
  double t = 0;
  for (int s = 0; s < 40; ++s) {
    tessary::Stroke stroke;
    double ox = (s % 10) * 30.0, oy = (s / 10) * 40.0;
    for (int i = 0; i < 50; ++i) {
      double a = i * 0.25;
      stroke.push_back({ox + i * 0.4 + 6 * std::cos(a + s), oy + 10 * std::sin(a * 0.7 + s), t});
      t += 8;
    }
    strokes.push_back(std::move(stroke));
  }
  return strokes;
}

void EncoderPage(benchmark::State& state) {
  auto strokes = page();
  for (auto _ : state) benchmark::DoNotOptimize(tessary::encode_strokes(strokes, {}));
  state.SetItemsProcessed(state.iterations() * 2000);  // points per second
}
BENCHMARK(EncoderPage)->Unit(benchmark::kMillisecond);

void BeamSearchPerFrame(benchmark::State& state) {
  const size_t classes = 80, frames = static_cast<size_t>(state.range(0));
  std::u32string charset;
  for (char32_t c = U' '; charset.size() < classes - 1; ++c) charset.push_back(c);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(0, 1);
  std::vector<float> lp(frames * classes);
  for (size_t t = 0; t < frames; ++t) {
    // A few plausible classes per frame, the rest far below the candidate threshold.
    float sum = 0;
    for (size_t k = 0; k < classes; ++k) {
      float w = k % 13 == t % 13 || k == 0 || k == (t * 7) % classes ? 1 + noise(rng) : 1e-6f;
      lp[t * classes + k] = w;
      sum += w;
    }
    for (size_t k = 0; k < classes; ++k) lp[t * classes + k] = std::log(lp[t * classes + k] / sum);
  }
  std::string counts = R"({"vocab": [], "counts": {"": {"a": 5, "e": 9, " ": 7}, "a": {"b": 2}, "th": {"e": 9}}})";
  recognition::CharLm lm = recognition::CharLm::parse(counts);
  recognition::LogProbs view{lp.data(), frames, classes};
  for (auto _ : state) benchmark::DoNotOptimize(recognition::beamSearch(view, charset, lm));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames));  // frames per second
}
BENCHMARK(BeamSearchPerFrame)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
