// A pen sample on the coach page against the same sample on the question ink layer alone. Both at
// 1280×800 through the element layer: the question (bare slip) with 40 ink annotations drawn on it
// beforehand, then per iteration one stroke of 20 pen samples, each dispatched as a pointer move
// and followed by a rendered frame, the stroke cancelled at the end. The coach adds its header,
// floating controls, toolkit dock and round buttons to each frame.
#include <benchmark/benchmark.h>

#include <cmath>

#include "app/bridge/engine_lib.h"
#include "bench/bound_engine.h"
#include "app/state/app_state.h"
#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"
#include "canvas/painting/ink_program.h"
#include "desk/coach/coach_overlay.h"
#include "desk/exam/question_ink_layer.h"
#include "desk/exam/question_slip.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/surface.h"

namespace {

using namespace plumo;

constexpr int kAnnotations = 40;
constexpr int kSamples = 20;

using bench::bindEngine;

app::DremaQuestion question() {
  app::DremaQuestion q;
  q.id = 5;
  q.subject = "Physics";
  q.topic = "Motion";
  q.questionType = "MCQ";
  q.questionText =
      "A car of mass 1200 kg moves along a straight road at a steady speed of twenty metres per second when the "
      "driver sees an obstacle ahead and applies the brakes, bringing the car to rest over a distance of forty "
      "metres. Find the average braking force.";
  for (const char* o : {"1200 N", "6000 N", "4 s", "2 s"}) q.options.push_back({"", o, false});
  return q;
}

ui::PointerEvent pen(ui::PointerPhase phase, double x, double y) {
  ui::PointerEvent e;
  e.kind = ui::PointerKind::pen;
  e.phase = phase;
  e.position = {x, y};
  return e;
}

// A stroke from (x, y) rightwards; finished (up) or abandoned (cancel), a frame after each sample.
void stroke(ui::UiRoot& root, async::FakeScheduler& clock, double x, double y, ui::PointerPhase end, bool frames) {
  root.dispatchPointer(pen(ui::PointerPhase::down, x, y));
  for (int i = 1; i <= kSamples; ++i) {
    clock.advance(async::Millis(8));
    root.dispatchPointer(pen(ui::PointerPhase::move, x + i * 6, y + 2 * std::sin(i * 0.5)));
    if (frames) benchmark::DoNotOptimize(root.render(1));
  }
  root.dispatchPointer(pen(end, x + kSamples * 6, y));
  root.flush();
}

// 40 short strokes in a grid over the question and its margins.
void drawAnnotations(ui::UiRoot& root, async::FakeScheduler& clock) {
  for (int i = 0; i < kAnnotations; ++i)
    stroke(root, clock, 40 + (i % 8) * 150, 120 + (i / 8) * 60, ui::PointerPhase::up, false);
}

// The ink layer over the bare slip, holding the annotations it is given back.
class LayerHost : public ui::StatefulElement {
 public:
  std::unique_ptr<ui::State> createState() const override;
};
class LayerHostState : public ui::State {
 public:
  ui::El build(ui::BuildContext&) override {
    app::DremaQuestion q = question();
    ui::El slip = desk::questionSlip({.vm = desk::QuestionVM::of(q, 0), .questionId = q.id, .blockKeys = &blocks_,
                                      .optionKeys = &options_, .bare = true});
    app::BrushConfig brush;
    brush.tool = app::BrushTool::pen;
    ui::El ink = desk::questionInkLayer({.annotations = annots_, .blockKeys = &blocks_, .regionKeys = options_,
                                         .enabled = true,
                                         .onAnnot = [this](desk::QuestionAnnot a) {
                                           setState([this, &a] { annots_.push_back(std::move(a)); });
                                         },
                                         .brush = brush, .scrollController = scroll_, .underlineOnly = true});
    return ui::stack(ui::StackProps{.fit = ui::StackFit::expand,
                                    .children = {ui::box({.padding = {136, 56, 32, 200}, .child = slip}), ui::fill(ink)}});
  }

 private:
  std::vector<desk::QuestionAnnot> annots_;
  ui::NodeKeyMap blocks_, options_;
  std::shared_ptr<ui::ScrollController> scroll_ = std::make_shared<ui::ScrollController>(async::appScheduler());
};
std::unique_ptr<ui::State> LayerHost::createState() const { return std::make_unique<LayerHostState>(); }

void BM_CoachPenSample(benchmark::State& st) {
  bindEngine();
  async::FakeScheduler clock;
  app::AppState state(clock);
  state.coachMockQuestions = {question()};
  ui::UiRoot root(clock);
  root.resize({1280, 800});
  // The shader at once: the page draws as it will once the background load has arrived.
  root.setContent(desk::coachOverlay(
      {.state = &state, .loadShader = [] { return async::ready(canvas::prepareInkProgram()); }}));
  root.flush();
  clock.runDue();
  root.flush();
  app::BrushConfig brush = state.brush;
  brush.tool = app::BrushTool::pen;
  state.setBrush(brush);
  root.flush();
  drawAnnotations(root, clock);
  for (auto _ : st) stroke(root, clock, 200, 400, ui::PointerPhase::cancel, true);
  st.counters["per_sample"] = benchmark::Counter(double(st.iterations()) * kSamples,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CoachPenSample)->Unit(benchmark::kMillisecond);

void BM_InkLayerPenSample(benchmark::State& st) {
  bindEngine();
  async::FakeScheduler clock;
  ui::UiRoot root(clock);
  root.resize({1280, 800});
  root.setContent(std::make_shared<LayerHost>());
  root.flush();
  drawAnnotations(root, clock);
  for (auto _ : st) stroke(root, clock, 200, 400, ui::PointerPhase::cancel, true);
  st.counters["per_sample"] = benchmark::Counter(double(st.iterations()) * kSamples,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InkLayerPenSample)->Unit(benchmark::kMillisecond);

}  // namespace

