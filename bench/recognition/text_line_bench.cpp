// One line of six handwritten words (a held-out line of the window evaluation, in a font the
// reader never saw) from pen-up to its stored row, through the recognition service on the real
// engine with the app's readers (the script-routed text reader over the shipped text models, and
// the maths reader with its shipped model installed or not): the debounce's expiry, segmentation,
// routing, the word groups' readings, the merge and the save; against the reading calls alone
// (the same word groups), and against one call over the whole line.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/bridge/engine_calls.h"
#include "app/bridge/engine_lib.h"
#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"
#include "bench/recognition/classifier_runs.h"
#include "bench/recognition/scratch_dir.h"
#include "canvas/recognition/recognition_service.h"
#include "canvas/recognition/script_text_recogniser.h"

namespace plumo::canvas {
namespace {

namespace fs = std::filesystem;

const std::string kModels = std::string(PLUMO_SOURCE_DIR) + "/assets/models/";

struct Page {
  fs::path dir;
  std::string text;
  app::StrokeList strokes;
  std::vector<int> ids;
  std::vector<InkInput> words;
  InkInput line;
};

// The first six-word line of the evaluation's lines.
Page& page() {
  static Page p = [] {
    Page out;
    const fs::path dir = bench::scratchDir("plumo_text_line_bench");
    out.dir = dir;
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);  // no downloaded models but what a case installs
    // PLUMO_ENGINE_DIR runs another build's engine, to time two builds side by side.
    app::EngineLib::configure(app::EngineLibOptions{
        std::getenv("PLUMO_ENGINE_DIR") ? std::nullopt : std::optional<std::string>(PLUMO_CORVISK_DIR)});
    async::runUntilDone(app::EngineLib::instance().init());
    async::runUntilDone(app::storageOpen((dir / "page.plumo").string()));
    std::ifstream in(std::string(PLUMO_SOURCE_DIR) + "/tests/canvas/recognition/data/written-lines.txt");
    for (std::string row; std::getline(in, row);) {
      if (row.empty() || row[0] == '#') continue;
      std::istringstream fields(row);
      std::getline(fields, out.text, '\t');
      if (std::count(out.text.begin(), out.text.end(), ' ') != 5) continue;
      for (std::string field; std::getline(fields, field, '\t');) {
        app::CommittedStroke s;
        std::istringstream ps(field);
        double x = 0, y = 0;
        for (std::string pt; ps >> pt;)
          if (std::sscanf(pt.c_str(), "%lf,%lf", &x, &y) == 2) s.points.push_back({x, y, 1.0});
        const int32_t id = static_cast<int32_t>(out.strokes.size()) + 1;
        s.id = id;
        out.ids.push_back(id);
        out.strokes.push_back(app::makeStroke(std::move(s)));
      }
      break;
    }
    std::vector<int> all(out.strokes.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    for (const auto& word : wordStrokes(all, out.strokes)) out.words.push_back(inkInputForIndices(word, out.strokes));
    out.line = inkInputForIndices(all, out.strokes);
    return out;
  }();
  return p;
}

CtcTextRecogniser::Assets shipped() {
  return {kModels + "tessary-text-ctc-v0.1.0.onnx", kModels + "tessary-text-ctc-v0.1.0.charset.txt",
          kModels + "tessary-charlm-order6-v0.1.0.json"};
}

// Argument 0: the app's readers with maths reading off, as a new student starts; 1: maths reading
// on (the shipped maths model installed, so the segment router runs); 2: the CTC reader alone for
// text and maths, never with the script classification the app's text reader makes while a Tamil
// or Devanagari reader is installed.
// The six word groups' reading calls, as the reader makes them.
void readWords(const Page& p) {
  for (const InkInput& w : p.words)
    benchmark::DoNotOptimize(async::runUntilDone(app::inkwriteRecognize(w.points(), w.strokeLengths)));
}

// The recognition service over the page with `readers`; run() is one pass over the line from the
// debounce's expiry until the drain ends, in seconds.
struct LinePass {
  const Page& p;
  async::FakeScheduler clock;
  RecognitionService service;
  static std::shared_ptr<StorageRecognitionHost> hostOf(const Page& p) {
    auto host = std::make_shared<StorageRecognitionHost>();
    host->strokesFor = [&p](int) -> std::optional<app::StrokeList> { return p.strokes; };
    host->now = [] { return 0.0; };
    return host;
  }
  LinePass(const Page& page, std::map<SegmentKind, RecogniserPtr> readers)
      : p(page),
        service(hostOf(page), {}, std::move(readers), {.scheduler = &clock, .signals = DeviceSignals{8, 16.0, true}}) {}
  double run() {
    service.noteEdit(0, p.ids);
    clock.advance(std::chrono::milliseconds(499));
    const auto start = std::chrono::steady_clock::now();
    clock.advance(std::chrono::milliseconds(1));
    async::iterateMainContextUntil([&] { return !service.draining(); });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

void BM_LinePenUpToStoredRow(benchmark::State& state) {
  Page& p = page();
  const fs::path maths(mathVisionStore()->directory());
  std::error_code ec;
  fs::remove_all(maths, ec);
  if (state.range(0) == 1) {
    fs::create_directories(maths);
    fs::copy(fs::path(PLUMO_SOURCE_DIR) / "assets/models/tessary-mathdigits-v0.1.0", maths, fs::copy_options::recursive);
  }
  auto slot = std::make_shared<VisionSlot>();
  std::map<SegmentKind, RecogniserPtr> readers{
      {SegmentKind::text, std::make_shared<ScriptTextRecogniser>(slot, shipped())},
      {SegmentKind::math, std::make_shared<VisionMathRecogniser>(mathVisionStore(), slot)}};
  if (state.range(0) == 2) readers[SegmentKind::text] = readers[SegmentKind::math] = std::make_shared<CtcTextRecogniser>(shipped());
  LinePass line(p, std::move(readers));
  using Clock = std::chrono::steady_clock;
  double passes = 0, anchors = 0;
  auto pass = [&](bool timed) {
    const double took = line.run();
    if (!timed) return;
    state.SetIterationTime(took);
    // The anchor right after, so both see the same load on a shared machine.
    const auto from = Clock::now();
    readWords(p);
    anchors += std::chrono::duration<double>(Clock::now() - from).count();
    passes += took;
  };
  pass(false);  // loads the models
  auto rows = async::runUntilDone(app::storageLoadRecognitions(0u));
  if (!rows || rows->recognitions.size() != 1 || rows->recognitions[0].kind != 0) {
    state.SkipWithError("the line is not one stored text row");
    return;
  }
  state.SetLabel("\"" + p.text + "\" -> \"" + rows->recognitions[0].text + "\"");
  for (auto _ : state) pass(true);
  state.counters["calls_ms"] = anchors * 1000 / static_cast<double>(state.iterations());
  state.counters["ratio"] = passes / anchors;
}
BENCHMARK(BM_LinePenUpToStoredRow)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The pass around its readings: readers that answer at once, so what is timed is the debounce's
// expiry, segmentation, routing (argument 1: a maths reader can read, so the segment router runs),
// the page's rows loaded, the merge and the save.
struct InstantReader : Recogniser {
  SegmentKind kind;
  explicit InstantReader(SegmentKind k) : kind(k) {}
  async::Task<std::optional<SegmentResult>> recognise(InkSegment segment, app::StrokeList) override {
    co_return SegmentResult{kind, segment.box, "read", {}, segment.strokeIds, "instant", {}, 0};
  }
};

void BM_PassAroundItsReadings(benchmark::State& state) {
  Page& p = page();
  std::map<SegmentKind, RecogniserPtr> readers{{SegmentKind::text, std::make_shared<InstantReader>(SegmentKind::text)}};
  if (state.range(0) == 1) readers[SegmentKind::math] = std::make_shared<InstantReader>(SegmentKind::math);
  LinePass line(p, std::move(readers));
  line.run();  // loads the router
  for (auto _ : state) state.SetIterationTime(line.run());
}
BENCHMARK(BM_PassAroundItsReadings)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

void loadShipped() {
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const CtcTextRecogniser::Assets a = shipped();
  const std::string model = read(a.model);
  async::runUntilDone(
      app::inkwriteLoad(std::vector<uint8_t>(model.begin(), model.end()), read(a.charset), read(a.languageModel)));
}

void BM_ReadingCallsAlone(benchmark::State& state) {
  Page& p = page();
  loadShipped();
  for (auto _ : state) readWords(p);
  state.counters["words"] = static_cast<double>(p.words.size());
}
BENCHMARK(BM_ReadingCallsAlone)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_OneCallOverTheLine(benchmark::State& state) {
  Page& p = page();
  loadShipped();
  for (auto _ : state)
    benchmark::DoNotOptimize(async::runUntilDone(app::inkwriteRecognize(p.line.points(), p.line.strokeLengths)));
}
BENCHMARK(BM_OneCallOverTheLine)->Unit(benchmark::kMillisecond)->Iterations(30);

// The two classifications a line can cost besides its readings, each alone over the whole line.
void BM_ScriptClassifyLine(benchmark::State& state) { timeScriptClassifier(state, page().line, kModels); }
BENCHMARK(BM_ScriptClassifyLine)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_SegmentRouteLine(benchmark::State& state) { timeSegmentRouter(state, page().line, kModels); }
BENCHMARK(BM_SegmentRouteLine)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
}  // namespace plumo::canvas
