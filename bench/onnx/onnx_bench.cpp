// Run time of the prepared plan for a conv + BiLSTM recogniser (S = 400) and a small CNN classifier.
#include <benchmark/benchmark.h>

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

void BM_Recogniser(benchmark::State& state) {
  Model m = Model::fromFile(modelsDir() + "/recogniser.onnx");
  m.fixInput(0, {Dim::fixed(1), Dim::named("S"), Dim::fixed(10)}, ElementType::f32);
  auto plan = m.prepare();
  std::vector<Tensor> in{filled({1, state.range(0), 10})};
  for (auto _ : state) benchmark::DoNotOptimize(plan->run(in));
}
BENCHMARK(BM_Recogniser)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_Classifier(benchmark::State& state) {
  auto plan = Model::fromFile(modelsDir() + "/classifier.onnx").prepare();
  std::vector<Tensor> in{filled({1, 3, 64, 64})};
  for (auto _ : state) benchmark::DoNotOptimize(plan->run(in));
}
BENCHMARK(BM_Classifier)->Unit(benchmark::kMillisecond);

}  // namespace
