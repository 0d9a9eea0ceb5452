// The two classifications a pass can cost besides its readings, each timed alone over some ink with
// the shipped models (`models`: the assets/models folder, ending in a slash).
#pragma once

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/bridge/engine_calls.h"
#include "base/async/main_context.h"
#include "canvas/recognition/ink_input.h"

namespace plumo::canvas {

// The script classifier; `model_ms` is its model run alone.
inline void timeScriptClassifier(benchmark::State& state, const InkInput& ink, const std::string& models) {
  async::runUntilDone(app::inkscriptLoad(models + "tessary-router-v0.2.1/router.onnx"));
  double model = 0;
  for (auto _ : state) model += async::runUntilDone(app::inkscriptClassify(ink.points(), ink.strokeLengths)).elapsedMs;
  state.counters["model_ms"] = model / static_cast<double>(state.iterations());
}

inline void timeSegmentRouter(benchmark::State& state, const InkInput& ink, const std::string& models) {
  std::ifstream in(models + "tessary-router-v0.1.0.onnx", std::ios::binary);
  const std::vector<uint8_t> model((std::istreambuf_iterator<char>(in)), {});
  async::runUntilDone(app::inkrouteLoad(model, uint32_t{2}));
  for (auto _ : state)
    benchmark::DoNotOptimize(async::runUntilDone(app::inkrouteClassify(ink.points(), ink.strokeLengths)));
}

}  // namespace plumo::canvas
