// One frame of a 1,000-command board from the whiteboard bytecode engine against reading the
// same frame from its whiteboard JSON text.
#include <benchmark/benchmark.h>

#include "script_vm/hosts/wbc_engine.h"
#include "tests/script_vm/hosts/board_chunks.h"

namespace {

using namespace plumo;

// Both benchmarks prepare the same engine before timing: the core and the runtime are loaded
// first, then a generated chunk with 1000 circles. One then times evaluating the frame at 2000 on
// every iteration. The other evaluates that frame once, turns it into text, and times only the way
// back from text to a vector of draw commands, so both timed paths end in the same kind of result.
void WbcFrame(benchmark::State& st) {
  script::WbcEngine engine;
  engine.load(script::test::coreBytes(), script::test::readAsset("runtime.wbc"));
  engine.loadChunkBytes(script::test::boardChunk({.circles = 1000}));
  for (auto _ : st) {
    auto cmds = engine.frame(2000);
    if (cmds.size() != 1000) st.SkipWithError("wrong frame");
    benchmark::DoNotOptimize(cmds);
  }
}
BENCHMARK(WbcFrame)->Unit(benchmark::kMicrosecond)->Iterations(200);

void JsonFrame(benchmark::State& st) {
  script::WbcEngine engine;
  engine.load(script::test::coreBytes(), script::test::readAsset("runtime.wbc"));
  engine.loadChunkBytes(script::test::boardChunk({.circles = 1000}));
  tutor::ordered_json all = tutor::ordered_json::array();
  for (const auto& c : engine.frame(2000)) all.push_back(tutor::drawCmdToJson(c));
  // Serialising happens once, before the loop, so only parsing and conversion are timed.
  std::string text = all.dump();
  for (auto _ : st) {
    auto parsed = tutor::ordered_json::parse(text);
    std::vector<tutor::DrawCmd> cmds;
    cmds.reserve(parsed.size());
    for (const auto& j : parsed)
      if (auto c = tutor::drawCmdFromJson(j)) cmds.push_back(std::move(*c));
    benchmark::DoNotOptimize(cmds);
  }
}
BENCHMARK(JsonFrame)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
