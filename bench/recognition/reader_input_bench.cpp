// What the image readers spend before their models run: drawing a word's ink at the model canvas
// size and turning it into the input tensor; and the vocabulary's decoding of a full 96-token run.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/recognition/ink_vocab.h"
#include "engine/vision/ink_raster.h"

using namespace plumo;

namespace {

// A handwritten word: 8 strokes of 40 points of loops along a line.
std::vector<vision::RasterStroke> word() {
  std::vector<vision::RasterStroke> strokes;
  for (int s = 0; s < 8; ++s) {
    vision::RasterStroke stroke;
    for (int i = 0; i < 40; ++i) {
      double a = i * 0.3;
      stroke.push_back({s * 12.0 + i * 0.3 + 4 * std::cos(a), 8 * std::sin(a * 0.8 + s), double(i)});
    }
    strokes.push_back(std::move(stroke));
  }
  return strokes;
}

void RenderWord(benchmark::State& state) {
  const auto cfg = vision::InkRenderConfig::forModel(static_cast<uint64_t>(state.range(0)),
                                                     static_cast<uint64_t>(state.range(1)));
  const auto strokes = word();
  for (auto _ : state) benchmark::DoNotOptimize(vision::image_to_tensor(vision::render_strokes_image(strokes, cfg), cfg));
}
BENCHMARK(RenderWord)->Args({64, 256})->Args({128, 128})->Unit(benchmark::kMicrosecond);

void DecodeTokens(benchmark::State& state) {
  std::string json = R"({"model": {"vocab": {)";
  for (int i = 0; i < 2000; ++i) {
    if (i) json += ",";
    json += "\"\\u0120tok" + std::to_string(i) + "\": " + std::to_string(i);
  }
  json += "}}}";
  auto vocab = std::get<recognition::RecognitionVocabulary>(recognition::RecognitionVocabulary::parse(json));
  std::vector<int64_t> ids;
  for (int i = 0; i < 96; ++i) ids.push_back(1 + (i * 37) % 2000);
  for (auto _ : state) benchmark::DoNotOptimize(vocab.decode(ids));
}
BENCHMARK(DecodeTokens)->Unit(benchmark::kMicrosecond);

}  // namespace
