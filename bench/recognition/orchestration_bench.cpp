// One background pass over 8 changed words (3 strokes each) on a page of 2,000 strokes whose other
// writing is already recognised, through the real engine: segmentation, planning, readings, the
// merge and the save; against the same 8 reading calls alone, issued the same way (2 in flight).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/bridge/engine_calls.h"
#include "app/bridge/engine_lib.h"
#include "app/platform/platform_utils.h"
#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"
#include "bench/recognition/scratch_dir.h"
#include "canvas/recognition/recognition_service.h"

namespace plumo::canvas {
namespace {

namespace fs = std::filesystem;
using app::CommittedStroke;

// The 8 changed words are kept in two forms: as stroke ids, to report an edit to the service, and
// as ready-made inputs, to call the reader directly. Both come from the same strokes.
struct Page {
  fs::path dir;
  app::StrokeList strokes;
  std::vector<int> changed;  // ids of the 8 words' strokes
  std::vector<InkInput> words;
  CtcTextRecogniser::Assets assets;
};

// Ten points 2 units apart, so a stroke is 18 wide, with y stepping through 0, 1, 2 above its
// start: from (20, 20) it ends at (38, 20).
app::StrokeRef rightward(double x, double y, int32_t id) {
  CommittedStroke s;
  for (int i = 0; i <= 9; ++i) s.points.push_back({x + 2.0 * i, y + (i % 3), 1.0});
  s.id = id;
  return app::makeStroke(std::move(s));
}

Page& page() {
  // Runs once, on the first call from whichever benchmark comes first. The order matters: the
  // engine is configured before init, and the storage is opened before rows are saved to it.
  static Page p = [] {
    Page out;
    out.dir = bench::scratchDir("plumo_orchestration_bench");
    app::EngineLib::configure(app::EngineLibOptions{PLUMO_CORVISK_DIR});
    async::runUntilDone(app::EngineLib::instance().init());
    std::string cmd = std::string("/usr/bin/python3 ") + PLUMO_SOURCE_DIR +
                      "/tests/engine/recognition/make_ctc_model.py " + out.dir.string();
    // The script is given the folder where ctc.onnx is expected below; without a model there is
    // nothing to measure, so a failure stops the process.
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::ofstream(out.dir / "charset.txt") << "hi ";
    std::ofstream(out.dir / "lm.json") << "";
    out.assets = {(out.dir / "ctc.onnx").string(), (out.dir / "charset.txt").string(), (out.dir / "lm.json").string()};
    async::runUntilDone(app::storageOpen((out.dir / "page.plumo").string()));
    // 658 recognised words of 3 strokes, 6 to a line, then the 8 changed words.
    std::vector<bridge::RecognitionDto> rows;
    int32_t id = 1;
    // 666 words of 3 strokes use ids 1 to 1998, and two filler strokes far below the words bring
    // the page to 2,000. The changed words are the last 8, with ids 1975 to 1998.
    for (int w = 0; w < 658 + 8; ++w) {
      const double x = 20 + (w % 6) * 120, y = 20 + (w / 6) * 12.0;
      bridge::RecognitionDto row{0, float(x), float(y), 60, 6, "hhh", {}, {}};
      std::vector<int> wordIndices;
      for (int k = 0; k < 3; ++k) {
        wordIndices.push_back(static_cast<int>(out.strokes.size()));
        out.strokes.push_back(rightward(x + k * 22, y, id));
        row.strokeIds.push_back(id);
        if (w >= 658) out.changed.push_back(id);
        ++id;
      }
      // Just the first 658 words get a stored row; the changed ones are kept as inputs instead, so
      // no reading of them is saved beforehand.
      if (w < 658)
        rows.push_back(std::move(row));
      else
        out.words.push_back(inkInputForIndices(wordIndices, out.strokes));
    }
    while (out.strokes.size() < 2000) out.strokes.push_back(rightward(20, 2000, id++));
    async::runUntilDone(app::storageSaveRecognitions(0u, std::string(kCtcLabel), rows, 0.0));
    return out;
  }();
  return p;
}

void BM_PassOverEightChangedWords(benchmark::State& state) {
  Page& p = page();
  // Time on this clock moves only when the benchmark advances it, so the wait after an edit costs
  // no real time.
  async::FakeScheduler clock;
  auto host = std::make_shared<StorageRecognitionHost>();
  host->strokesFor = [&](int) -> std::optional<app::StrokeList> { return p.strokes; };
  host->now = [] { return 0.0; };
  RecognitionService service(host, {}, {{SegmentKind::text, std::make_shared<CtcTextRecogniser>(p.assets)}},
                             {.scheduler = &clock, .signals = DeviceSignals{8, 16.0, true}, .routerModel = "/none"});
  auto pass = [&] {
    service.noteEdit(0, p.changed);
    clock.advance(std::chrono::milliseconds(500));
    async::iterateMainContextUntil([&] { return !service.draining(); });
  };
  pass();  // loads the model
  for (auto _ : state) {
    service.noteEdit(0, p.changed);
    // Stops 1 ms short of the 500 ms wait, so that the last step, taken after the real clock is
    // read, sets the pass off inside the measured span.
    clock.advance(std::chrono::milliseconds(499));
    auto start = std::chrono::steady_clock::now();
    clock.advance(std::chrono::milliseconds(1));
    // The pass finishes through the main context, so the loop has to be run here until the service
    // stops draining; otherwise the time would end with work still pending.
    async::iterateMainContextUntil([&] { return !service.draining(); });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
// Manual time makes the library use the seconds given to SetIterationTime, leaving out noteEdit
// and the first 499 ms.
BENCHMARK(BM_PassOverEightChangedWords)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The pass's own work on the page without the engine: clustering and routing 2,000 strokes.
void BM_SegmentPage(benchmark::State& state) {
  Page& p = page();
  for (auto _ : state) benchmark::DoNotOptimize(segmentPage(p.strokes));
}
BENCHMARK(BM_SegmentPage)->Unit(benchmark::kMillisecond)->Iterations(20);

// Loading the page's stored rows (658 of them) once through the bridge.
void BM_LoadRows(benchmark::State& state) {
  // Called for its side effects: it starts the engine, opens the storage and saves the rows that
  // are loaded below.
  page();
  for (auto _ : state) benchmark::DoNotOptimize(async::runUntilDone(app::storageLoadRecognitions(0u)));
}
BENCHMARK(BM_LoadRows)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ReadingCallsAlone(benchmark::State& state) {
  Page& p = page();
  // The character set is the same text that page() wrote to charset.txt, so these calls and the
  // pass read with the same letters.
  async::runUntilDone(app::inkwriteLoad(*app::readFileBytes(p.assets.model), std::string("hi "), std::string()));
  for (auto _ : state) {
    // Both calls of a pair are issued before either is awaited, which keeps two in flight. Reading
    // i + 1 relies on an even number of words; 8 words make four pairs.
    for (size_t i = 0; i < p.words.size(); i += 2) {
      auto a = app::inkwriteRecognize(p.words[i].points(), p.words[i].strokeLengths);
      auto b = app::inkwriteRecognize(p.words[i + 1].points(), p.words[i + 1].strokeLengths);
      benchmark::DoNotOptimize(async::runUntilDone(a));
      benchmark::DoNotOptimize(async::runUntilDone(b));
    }
  }
}
BENCHMARK(BM_ReadingCallsAlone)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace plumo::canvas
