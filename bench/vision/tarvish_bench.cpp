// Bridge function 28 called in process, against the memory, prefill and step runs alone with the
// same inputs (the tokens the generator chose, fed back without choosing).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/bridge/ops.h"
#include "engine/vision/tarvish_model.h"
#include "engine/vision/text_image.h"

namespace {

namespace ops = plumo::bridge::ops;
using namespace plumo::vision;
using plumo::onnx::Tensor;

// The id list in BM_GraphRunsFedDirectly and the token count checked in Fixture are written by
// hand for this word, so they change together with it.
constexpr const char* kWord = "hello";
constexpr float kFraction = 0.3f;  // below the word's cap

// Holds the inputs both benchmarks rely on. The generator runs once here, so its tokens can later
// be replayed without the cost of choosing them.
struct Fixture {
  TarvishModel model = TarvishModel::load(PLUMO_TARVISH_BENCH_MODEL);
  std::vector<int64_t> tokens = model.generateTokens(kWord, "en", kFraction);
  std::vector<float> image = text_image_to_tensor(render_text_image(kWord, "en"));
  Fixture() {
    if (tokens.size() != 302) std::abort();  // bos, svg and 300 chosen
    if (!ops::pelmor_load(PLUMO_TARVISH_BENCH_MODEL).ok()) std::abort();
  }
};

// Built on first use and kept for the process, so model loading and generation happen before a
// timing loop begins and are not repeated per repetition.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Replays a finished generation: one memory run, one prefill over tokens 0 and 1, then one step
// run per token.
void BM_GraphRunsFedDirectly(benchmark::State& state) {
  Fixture& f = fixture();
  const TarvishGraphs& g = f.model.graphs();
  const int64_t L = 4, H = 4, D = 32;
  const std::vector<int64_t> ids{8, 5, 12, 12, 15}, mask(5, 1);
  for (auto _ : state) {
    std::vector<Tensor> memory = g.memory->run({Tensor::f32({1, 3, 224, 224}, f.image), Tensor::i64({1, 5}, ids),
                                                Tensor::i64({1, 5}, mask), Tensor::f32({1}, std::span(&kFraction, 1))});
    const int64_t head[] = {f.tokens[0], f.tokens[1]}, positions[] = {0, 1};
    // The cache slots 2 and 3 start with length 0 on their third axis, since nothing precedes the
    // prefill. Slots 4 and 5 hold the memory outputs and stay in place for all the steps.
    std::vector<Tensor> in{Tensor::i64({2}, head),
                           Tensor::i64({2}, positions),
                           Tensor(plumo::onnx::ElementType::f32, {L, H, 0, D}),
                           Tensor(plumo::onnx::ElementType::f32, {L, H, 0, D}),
                           memory[0],
                           memory[1]};
    std::vector<Tensor> out = g.prefill->run(in);
    // The last token is not fed, as nothing is chosen after it. With 302 tokens, i runs from 2 to
    // 300: 299 steps, which with the prefill make the 300 choices.
    for (size_t i = 2; i + 1 < f.tokens.size(); ++i) {
      const int64_t position = static_cast<int64_t>(i);
      in[0] = Tensor::i64({1}, std::span(&f.tokens[i], 1));
      in[1] = Tensor::i64({1}, std::span(&position, 1));
      // The grown cache moves from the outputs into the next inputs, and this must happen before
      // out is overwritten below.
      in[2] = std::move(out[1]);
      in[3] = std::move(out[2]);
      out = g.step->run(in);
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GraphRunsFedDirectly)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_PelmorStrokes(benchmark::State& state) {
  // Called for its side effect: the constructor loads the model that the bridge function uses.
  fixture();
  size_t strokes = 0;
  for (auto _ : state) {
    auto out = ops::pelmor_strokes(kWord, "en", kFraction);
    if (!out.ok()) std::abort();
    strokes = out.value().size();
  }
  state.counters["strokes"] = static_cast<double>(strokes);
}
BENCHMARK(BM_PelmorStrokes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace
