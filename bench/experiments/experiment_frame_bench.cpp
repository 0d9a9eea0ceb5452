// The heaviest scripted experiment's frame, Schelling's model on its largest grid (40 × 40):
// one round of moves, the status, the drawing and its paint at 400 x 360, as the card's ticker
// does it; beside it the settled frame (no round) and plain Cairo filling the same squares.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include "app/platform/platform_utils.h"
#include "canvas/painting/oscal_painter.h"
#include "script_vm/hosts/wren_experiment_engine.h"

namespace plumo::experiments {
namespace {

constexpr int kWidth = 400, kHeight = 360;
const std::map<std::string, std::optional<ExpValue>> kLargest{{"size", 40.0}, {"want", 30.0}};

std::vector<uint8_t> asset(const std::string& relative) {
  auto bytes = app::readFileBytes(std::string(PLUMO_ASSETS_BUILD_DIR) + "/" + relative);
  if (!bytes) throw std::runtime_error("missing " + relative);
  return *bytes;
}

struct Canvas {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void paint(const std::vector<tutor::DrawCmd>& commands) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    canvas::OscalPainter{&commands, kWidth, kHeight}.paint(cr, {kWidth, kHeight});
  }
};

void frames(benchmark::State& state, bool rounds) {
  WrenExperimentEngine engine;
  engine.load(asset("wbc/core.wbc"), asset("experiments/sociology_schelling.wbc"));
  engine.updateWith(kLargest, 0);
  Canvas canvas;
  size_t commands = 0;
  for (auto _ : state) {
    if (rounds) {
      state.PauseTiming();
      auto s = engine.readStatus();
      if (s && s->message.find("settled") != std::string::npos) engine.call("reset()");  // keep rounds coming
      state.ResumeTiming();
    }
    engine.updateWith(kLargest, rounds ? 0.25 : 0);
    auto status = engine.readStatus();
    auto drawing = engine.draw();
    canvas.paint(drawing);
    commands = drawing.size();
    benchmark::DoNotOptimize(status);
  }
  state.counters["commands"] = static_cast<double>(commands);
  if (!engine.errors().empty()) state.SkipWithError(engine.errorText().c_str());
}

void BM_SchellingFrameWithARound(benchmark::State& state) { frames(state, true); }
void BM_SchellingSettledFrame(benchmark::State& state) { frames(state, false); }

// The anchor: the same 1,600 cells' squares (at most) filled with bare Cairo calls.
void BM_PlainCairoSquares(benchmark::State& state) {
  Canvas canvas;
  double side = 300.0 / 40;
  for (auto _ : state) {
    cairo_set_source_rgb(canvas.cr, 1, 1, 1);
    cairo_paint(canvas.cr);
    for (int i = 0; i < 1600; ++i) {
      cairo_rectangle(canvas.cr, 50 + (i % 40) * side, 44 + (i / 40) * side, side - 1, side - 1);
      if (i % 2) cairo_set_source_rgb(canvas.cr, 0.23, 0.48, 0.84);
      else cairo_set_source_rgb(canvas.cr, 0.88, 0.48, 0.22);
      cairo_fill(canvas.cr);
    }
  }
}

BENCHMARK(BM_SchellingFrameWithARound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchellingSettledFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCairoSquares)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plumo::experiments
