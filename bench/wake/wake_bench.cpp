// 10 s of audio through the wake-word detector's push (1,000 stage-1 frames, no candidate) beside
// the same 1,000 runs of the bare prepared plan with the states carried by hand: the detector's
// own overhead per frame.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "engine/tutor/wake_detector.h"

namespace {

using namespace plumo;
namespace wake = tutor::wake;

constexpr size_t kSamples = 160 * 999 + 400;  // exactly 1,000 frames, 10 s of audio
constexpr size_t kChunk = 1600;               // 100 ms, as the microphone delivers it

// Generates the models once per process and hands out the same directory afterwards. mkdtemp
// replaces the X characters inside tmpl itself, and the script's output goes to stderr to keep it
// out of the benchmark's results on stdout.
const std::string& modelsDir() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "plumo_wake_bench_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    std::string cmd = "/usr/bin/python3 '" PLUMO_BENCH_DIR "/make_models.py' '" + tmpl + "' >&2";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_models.py failed");
    return tmpl;
  }();
  return dir;
}

std::vector<uint8_t> bytes(const std::string& name) {
  std::ifstream in(modelsDir() + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Turns the loader's error text into an exception, so a failed load ends the run instead of timing
// nothing.
wake::WakeModels models() {
  auto loaded = wake::loadModels(bytes("stage1.onnx"), bytes("stage2.onnx"));
  if (auto* e = std::get_if<std::string>(&loaded)) throw std::runtime_error(*e);
  return std::get<wake::WakeModels>(loaded);
}

// Repeatable pseudo-noise from -0.5 to just under 0.5, identical for both benchmarks. Sample 1,
// for example, is 1919 / 2000 - 0.5 = 0.4595.
std::vector<float> audio() {
  std::vector<float> s(kSamples);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>((i * 7919) % 2000) / 2000.0f - 0.5f;
  return s;
}

void BM_WakePush10s(benchmark::State& state) {
  // Both benchmarks set one BLAS thread, so their difference is not blurred by threading.
  openblas_set_num_threads(1);
  bridge::WakeConfig config = wake::defaultConfig();
  config.threshold = 2.0f;  // never fires: stage 1 alone
  wake::WakeDetector detector(models(), config);
  const std::vector<float> samples = audio();
  for (auto _ : state) {
    // Makes each pass start afresh, as the bare loop does with its new state tensors.
    detector.reset();
    for (size_t at = 0; at < samples.size(); at += kChunk) {
      // The last chunk is short: 160,240 samples make 100 full chunks and one of 240.
      const size_t n = std::min(kChunk, samples.size() - at);
      benchmark::DoNotOptimize(detector.push(std::vector<float>(samples.begin() + at, samples.begin() + at + n)));
    }
  }
  // Read once after the loop, then divided by the number of iterations.
  state.counters["frames"] = benchmark::Counter(static_cast<double>(detector.counters().framesScored),
                                                benchmark::Counter::kAvgIterations);
}

void BM_BarePlan1000(benchmark::State& state) {
  openblas_set_num_threads(1);
  const auto plan = models().stage1;
  const std::vector<float> samples = audio();
  // Shapes of the six states, in the order of plan inputs 1 to 6; input 0 is the audio frame.
  const std::vector<std::vector<int64_t>> shapes = {{1, 2, 40},  {1, 4, 64},  {1, 8, 64},
                                                    {1, 16, 64}, {1, 32, 64}, {1, 64, 64}};
  for (auto _ : state) {
    std::vector<onnx::Tensor> in(7);
    for (size_t i = 0; i < shapes.size(); ++i) in[i + 1] = onnx::Tensor(onnx::ElementType::f32, shapes[i]);
    for (size_t f = 0; f < 1000; ++f) {
      // Frames of 400 samples start 160 apart and so overlap by 240. Frame 999 covers samples
      // 159,840 to 160,239, the last one there is.
      in[0] = onnx::Tensor::f32({1, 400}, std::span<const float>(samples.data() + 160 * f, 400));
      std::vector<onnx::Tensor> out = plan->run(in);
      // Output i is the next frame's input i, so the order of the states must match on both sides.
      // Output 0 stays behind for the line below.
      for (size_t i = 1; i < 7; ++i) in[i] = std::move(out[i]);
      benchmark::DoNotOptimize(out[0]);
    }
  }
}

BENCHMARK(BM_WakePush10s)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_BarePlan1000)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
