// One handwritten expression ("12×4=48" of the committed held-out ink) from pen-up to its stored
// row, through the recognition service on the real engine with the shipped maths reader: the
// debounce's expiry, segmentation, routing, the reading, the merge and the save; against the
// reading call alone, and the script classifier's and the segment router's runs over it. The
// expression is the page's only ink.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/bridge/engine_calls.h"
#include "app/bridge/engine_lib.h"
#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"
#include "bench/recognition/classifier_runs.h"
#include "bench/recognition/scratch_dir.h"
#include "canvas/recognition/recognition_service.h"
#include "canvas/recognition/script_text_recogniser.h"
#include "tests/engine/recognition/heldout_ink.h"

namespace plumo::canvas {
namespace {

namespace fs = std::filesystem;

const std::string kModels = std::string(PLUMO_SOURCE_DIR) + "/assets/models/";

struct Page {
  fs::path dir;
  app::StrokeList strokes;
  std::vector<int> ids;
  InkInput input;
};

Page& page() {
  static Page p = [] {
    Page out;
    out.dir = bench::scratchDir("plumo_math_bench");
    const fs::path store = out.dir / "xdg" / "app.plumo.Shell" / "models" / "tessary-mathdigits";
    fs::create_directories(store);
    fs::copy(fs::path(PLUMO_SOURCE_DIR) / "assets/models/tessary-mathdigits-v0.1.0", store,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ::setenv("XDG_DATA_HOME", (out.dir / "xdg").c_str(), 1);
    // PLUMO_ENGINE_DIR runs another build's engine, to time two builds side by side.
    app::EngineLib::configure(app::EngineLibOptions{
        std::getenv("PLUMO_ENGINE_DIR") ? std::nullopt : std::optional<std::string>(PLUMO_CORVISK_DIR)});
    async::runUntilDone(app::EngineLib::instance().init());
    async::runUntilDone(app::storageOpen((out.dir / "page.plumo").string()));
    const auto samples =
        test::readHeldOutInk(std::string(PLUMO_SOURCE_DIR) + "/tests/engine/recognition/data/heldout-maths.txt");
    if (samples.size() < 4 || samples[3].label != "12\u00d74=48") std::abort();
    size_t at = 0;
    for (uint32_t n : samples[3].lens) {
      app::CommittedStroke s;
      for (uint32_t k = 0; k < n; ++k, ++at) s.points.push_back({samples[3].points[at].x, -samples[3].points[at].y, 1.0});
      const int32_t id = static_cast<int32_t>(out.strokes.size()) + 1;
      s.id = id;
      out.ids.push_back(id);
      out.strokes.push_back(app::makeStroke(std::move(s)));
    }
    std::vector<int> all(out.strokes.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    out.input = inkInputForIndices(all, out.strokes);
    return out;
  }();
  return p;
}

void BM_ExpressionPenUpToStoredRow(benchmark::State& state) {
  Page& p = page();
  async::FakeScheduler clock;
  auto host = std::make_shared<StorageRecognitionHost>();
  host->strokesFor = [&](int) -> std::optional<app::StrokeList> { return p.strokes; };
  host->now = [] { return 0.0; };
  // Argument 0: whichever route the rules and the segment router give it, the maths reader reads
  // it. 1: the app's readers, whose text reader also has the script classifier look at every
  // maths segment (non-Latin writing is taken off the maths route).
  auto slot = std::make_shared<VisionSlot>();
  auto math = std::make_shared<VisionMathRecogniser>(mathVisionStore(), slot);
  RecogniserPtr text = math;
  if (state.range(0) == 1)
    text = std::make_shared<ScriptTextRecogniser>(
        slot, CtcTextRecogniser::Assets{kModels + "tessary-text-ctc-v0.1.0.onnx",
                                        kModels + "tessary-text-ctc-v0.1.0.charset.txt",
                                        kModels + "tessary-charlm-order6-v0.1.0.json"});
  RecognitionService service(host, {}, {{SegmentKind::text, text}, {SegmentKind::math, math}},
                             {.scheduler = &clock, .signals = DeviceSignals{8, 16.0, true}});
  using Clock = std::chrono::steady_clock;
  double passes = 0, anchors = 0;
  auto pass = [&](bool timed) {
    service.noteEdit(0, p.ids);
    clock.advance(std::chrono::milliseconds(499));
    const auto start = Clock::now();
    clock.advance(std::chrono::milliseconds(1));
    async::iterateMainContextUntil([&] { return !service.draining(); });
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!timed) return;
    state.SetIterationTime(took);
    // The reading call right after, so both see the same load on a shared machine.
    const auto from = Clock::now();
    benchmark::DoNotOptimize(async::runUntilDone(app::inkvisionRead(p.input.points(), p.input.strokeLengths)));
    anchors += std::chrono::duration<double>(Clock::now() - from).count();
    passes += took;
  };
  pass(false);  // loads the models
  auto rows = async::runUntilDone(app::storageLoadRecognitions(0u));
  if (!rows || rows->recognitions.size() != 1 || rows->recognitions[0].text != "12\u00d74=48") state.SkipWithError("not read as written");
  for (auto _ : state) pass(true);
  state.counters["call_ms"] = anchors * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = passes / anchors;
}
BENCHMARK(BM_ExpressionPenUpToStoredRow)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ReadingCallAlone(benchmark::State& state) {
  Page& p = page();
  async::runUntilDone(app::inkvisionLoad(mathVisionStore()->directory(), bridge::InkScript::latin));
  for (auto _ : state)
    benchmark::DoNotOptimize(async::runUntilDone(app::inkvisionRead(p.input.points(), p.input.strokeLengths)));
}
BENCHMARK(BM_ReadingCallAlone)->Unit(benchmark::kMillisecond)->Iterations(30);

// The two classifications the expression costs besides its reading, each alone.
void BM_ScriptClassifyExpression(benchmark::State& state) { timeScriptClassifier(state, page().input, kModels); }
BENCHMARK(BM_ScriptClassifyExpression)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_SegmentRouteExpression(benchmark::State& state) { timeSegmentRouter(state, page().input, kModels); }
BENCHMARK(BM_SegmentRouteExpression)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
}  // namespace plumo::canvas
