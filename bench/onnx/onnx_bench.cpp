// Run time of the prepared plan for a conv + BiLSTM recogniser (S = 400) and a small CNN classifier,
// each beside OpenBLAS alone on the same products (the hardware's pace for this work), on one thread.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/onnx/onnx_model.h"

namespace {

using plumo::onnx::Dim;
using plumo::onnx::ElementType;
using plumo::onnx::Model;
using plumo::onnx::Tensor;

// The models are generated once per run into a temporary folder.
const std::string& modelsDir() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "plumo_onnx_bench_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    std::string cmd = "/usr/bin/python3 '" PLUMO_BENCH_DIR "/make_models.py' '" + tmpl + "' >&2";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_models.py failed");
    return tmpl;
  }();
  return dir;
}

Tensor filled(std::vector<int64_t> shape) {
  Tensor t(ElementType::f32, std::move(shape));
  auto v = t.f32();
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f - 0.5f;
  return t;
}

// Multiply-adds of each model as written (a direct convolution for the classifier).
constexpr double kRecogniserMacs = 10.0 * 5 * 128 * 400 + 128.0 * 5 * 128 * 400 + 2 * 400.0 * 768 * 128 +
                                   2 * 400.0 * 768 * 384 + 4 * 400.0 * 768 * 192 + 400.0 * 384 * 80;
constexpr double kClassifierMacs = 32.0 * 4096 * 27 + 64.0 * 1024 * 288 + 128.0 * 256 * 576 + 3.0 * 128;

void reportRate(benchmark::State& state, double macs) {
  state.counters["GFLOP/s"] = benchmark::Counter(2 * macs * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// OpenBLAS on one thread, as the engine runs it; our own pool follows the process's processors, so
// the figures for one thread come from a run under `taskset -c 0`.
void oneThread() { openblas_set_num_threads(1); }

void BM_Recogniser(benchmark::State& state) {
  oneThread();
  Model m = Model::fromFile(modelsDir() + "/recogniser.onnx");
  m.fixInput(0, {Dim::fixed(1), Dim::named("S"), Dim::fixed(10)}, ElementType::f32);
  auto plan = m.prepare();
  std::vector<Tensor> in{filled({1, state.range(0), 10})};
  for (auto _ : state) benchmark::DoNotOptimize(plan->run(in));
  reportRate(state, kRecogniserMacs);
}
BENCHMARK(BM_Recogniser)->Arg(400)->Unit(benchmark::kMillisecond);

struct Gemm {
  int m, n, k;
  int repeat = 1;
};

void runGemms(benchmark::State& state, const std::vector<Gemm>& gemms, double macs) {
  oneThread();
  size_t most = 0;
  for (const Gemm& g : gemms) most = std::max(most, static_cast<size_t>(std::max({g.m * g.k, g.k * g.n, g.m * g.n})));
  std::vector<float> a(most, 0.01f), b(most, 0.02f), c(most);
  for (auto _ : state)
    for (const Gemm& g : gemms)
      for (int r = 0; r < g.repeat; ++r) {
        if (g.m == 1)
          cblas_sgemv(CblasRowMajor, CblasNoTrans, g.n, g.k, 1.0f, b.data(), g.k, a.data(), 1, 1.0f, c.data(), 1);
        else
          cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, g.m, g.n, g.k, 1.0f, a.data(), g.k, b.data(), g.n,
                      0.0f, c.data(), g.n);
      }
  benchmark::DoNotOptimize(c.data());
  reportRate(state, macs);
}

// The recogniser's products: two convolutions as GEMMs, each LSTM direction's input projection and its
// 400 recurrent steps (one matrix-vector product each), the output layer.
void BM_RecogniserGemmsAlone(benchmark::State& state) {
  runGemms(state,
           {{128, 400, 50}, {128, 400, 640}, {400, 768, 128, 2}, {1, 768, 192, 800}, {400, 768, 384, 2},
            {1, 768, 192, 800}, {400, 80, 384}},
           kRecogniserMacs);
}
BENCHMARK(BM_RecogniserGemmsAlone)->Unit(benchmark::kMillisecond);

void BM_Classifier(benchmark::State& state) {
  oneThread();
  auto plan = Model::fromFile(modelsDir() + "/classifier.onnx").prepare();
  std::vector<Tensor> in{filled({1, 3, 64, 64})};
  for (auto _ : state) benchmark::DoNotOptimize(plan->run(in));
  reportRate(state, kClassifierMacs);
}
BENCHMARK(BM_Classifier)->Unit(benchmark::kMillisecond);

// The classifier's three convolutions as im2col GEMMs and its final layer.
void BM_ClassifierGemmsAlone(benchmark::State& state) {
  runGemms(state, {{32, 4096, 27}, {64, 1024, 288}, {128, 256, 576}, {1, 3, 128}}, kClassifierMacs);
}
BENCHMARK(BM_ClassifierGemmsAlone)->Unit(benchmark::kMillisecond);

}  // namespace
