// The exam ink layer's two hot paths. A pointer sample on a 400-point stroke: the whole raw stroke
// through the engine's stroke processing, the layer's display list rebuilt (anchors measured on the
// live layout, 20 annotations), and the ink painted at 1280×800 — against the stroke processing
// alone. An anchor refresh of 200 span-anchored annotations over a rendered question — against
// the 16.7 ms frame.
#include <benchmark/benchmark.h>

#include <cmath>

#include "app/bridge/engine_lib.h"
#include "bench/bound_engine.h"
#include "bench/canvas/growing_stroke.h"
#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"
#include "canvas/page/engine_stroke.h"
#include "canvas/painting/ink_patch.h"
#include "canvas/painting/ink_program.h"
#include "canvas/painting/live_ink.h"
#include "canvas/painting/page_painter.h"
#include "desk/exam/question_ink_layer.h"
#include "desk/exam/question_slip.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace {

using namespace plumo;

using bench::bindEngine;

using bench::rawStroke;

const char* kPrompt =
    "A car of mass 1200 kg moves along a straight road at a steady speed of twenty metres per second when the driver "
    "sees an obstacle ahead and applies the brakes, bringing the car to rest over a distance of forty metres. Find the "
    "average braking force and the time it takes to stop, and say what happens to the kinetic energy of the car.";

// A question slip at 1280×800 with a key per block, and the layer's page over it.
struct Question {
  async::FakeScheduler clock;
  ui::UiRoot root{clock};
  ui::NodeKeyMap keys;
  ui::NodeKey layer;
  Question() {
    root.resize({1280, 800});
    desk::QuestionVM vm{.number = 1, .meta = "Physics · Motion", .text = kPrompt, .options = {"1200 N", "6000 N", "4 s", "2 s"}};
    root.setContent(ui::withNodeKey(layer, desk::questionSlip({.vm = vm, .questionId = 1, .blockKeys = &keys})));
    root.flush();
  }
  desk::NodeInkPage page() { return desk::NodeInkPage(layer.node(), 1280, &keys, nullptr); }
  // The committed ink as the layer lists it, anchors measured on the layout.
  app::StrokeList committed(std::vector<desk::QuestionAnnot>& annots) {
    desk::NodeInkPage pg = page();
    desk::InkAnchoring anchoring(pg);
    anchoring.refresh(annots);
    app::StrokeList strokes;
    for (const auto& a : annots) strokes.push_back(desk::displayOf(a));
    return strokes;
  }
  // Where the text lies, measured as the layer does for its image's key.
  std::vector<double> layoutKey() const {
    std::vector<double> key{1, 1280, 800};
    for (const auto& [id, k] : keys)
      if (auto r = k.rectInRoot()) key.insert(key.end(), {r->x, r->y, r->width, r->height});
    return key;
  }
  std::vector<desk::QuestionAnnot> annots(int n) {
    desk::NodeInkPage pg = page();
    desk::InkAnchoring a(pg);
    std::vector<desk::QuestionAnnot> out;
    for (int i = 0; i < n; ++i) {
      int start = (i * 7) % 300;
      auto rect = a.spanRect(desk::promptBlockId(1), start, start + 12);
      app::CommittedStroke s;
      s.points = desk::underlineBand(rect.value_or(app::Rect{0, 0, 100, 20}));
      out.emplace_back(app::makeStroke(std::move(s)), desk::promptBlockId(1), start, start + 12, rect);
    }
    return out;
  }
};

// The ink program when this machine can build it; outlines otherwise.
std::shared_ptr<const canvas::InkProgram> inkProgramOrNone() {
  try {
    return canvas::prepareInkProgram();
  } catch (const std::exception&) {
    return nullptr;
  }
}

struct Surface {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  cairo_t* cr = cairo_create(surface);
  ~Surface() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

void BM_ExamPointerSample400(benchmark::State& state) {
  bindEngine();
  std::shared_ptr<const canvas::InkProgram> program = inkProgramOrNone();
  Question q;
  auto annots = q.annots(20);
  auto raw = rawStroke(400);
  app::BrushConfig brush;
  Surface out;
  for (auto _ : state) {
    std::vector<app::SP> live = canvas::processStrokeThroughEngine(raw, brush.maxR(), brush.minR());
    desk::NodeInkPage pg = q.page();
    desk::InkAnchoring anchoring(pg);
    anchoring.refresh(annots);
    app::StrokeList strokes;
    for (const auto& a : annots) strokes.push_back(desk::displayOf(a));
    canvas::PagePainter pp{.strokes = &strokes, .live = &live, .inkProgram = program.get(), .scale = 1280.0 / 768,
                           .brush = brush, .paper = false};
    cairo_save(out.cr);
    cairo_set_operator(out.cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(out.cr);
    cairo_restore(out.cr);
    pp.paint(out.cr, 1280, 800);
    cairo_surface_flush(out.surface);
  }
}
BENCHMARK(BM_ExamPointerSample400)->Unit(benchmark::kMillisecond);

// The same sample without the paint: processing and the display list alone.
void BM_ExamPointerSampleNoPaint(benchmark::State& state) {
  bindEngine();
  Question q;
  auto annots = q.annots(20);
  auto raw = rawStroke(400);
  app::BrushConfig brush;
  for (auto _ : state) {
    std::vector<app::SP> live = canvas::processStrokeThroughEngine(raw, brush.maxR(), brush.minR());
    desk::NodeInkPage pg = q.page();
    desk::InkAnchoring anchoring(pg);
    anchoring.refresh(annots);
    app::StrokeList strokes;
    for (const auto& a : annots) strokes.push_back(desk::displayOf(a));
    benchmark::DoNotOptimize(strokes);
    benchmark::DoNotOptimize(live);
  }
}
BENCHMARK(BM_ExamPointerSampleNoPaint)->Unit(benchmark::kMillisecond);

// The sample as the layer paints it now: the committed ink from its image (the key of where the
// text lies measured as the layer does), the live stroke over it.
void BM_ExamPointerSample400Cached(benchmark::State& state) {
  bindEngine();
  std::shared_ptr<const canvas::InkProgram> program = inkProgramOrNone();
  Question q;
  auto annots = q.annots(20);
  auto raw = rawStroke(400);
  app::BrushConfig brush;
  Surface out;
  canvas::InkPatch patch;
  auto committed = [&] { return q.committed(annots); };
  for (auto _ : state) {
    std::vector<app::SP> live = canvas::processStrokeThroughEngine(raw, brush.maxR(), brush.minR());
    std::vector<double> key = q.layoutKey();
    canvas::PagePainter pp{.strokes = nullptr, .live = &live, .inkProgram = program.get(), .scale = 1280.0 / 768,
                           .brush = brush, .paper = false};
    patch.paint(out.cr, 1280, 800, key, committed, pp);
    pp.paint(out.cr, 1280, 800);
    cairo_surface_flush(out.surface);
  }
  state.counters["image_draws"] = patch.draws();
}
BENCHMARK(BM_ExamPointerSample400Cached)->Unit(benchmark::kMillisecond);

// The sample as the layer paints it now: the committed ink from its image, the live stroke from an
// image of its own that the sample extends by its newest segment; the whole layer composited. With
// `clipped`, as a frame now draws it: the layer asks for the area the sample changed and the frame is
// clipped to it, so both images are composited only there.
void examSamples(benchmark::State& state, bool clipped) {
  bindEngine();
  Question q;
  auto annots = q.annots(20);
  bench::inkLayerSamples(state, rawStroke(bench::kFromPoints + bench::kMorePoints), inkProgramOrNone().get(),
                         [&] { return q.layoutKey(); }, [&] { return q.committed(annots); }, clipped);
}
void BM_ExamPointerSampleLiveImage(benchmark::State& state) { examSamples(state, false); }
BENCHMARK(BM_ExamPointerSampleLiveImage)->Unit(benchmark::kMillisecond);
void BM_ExamPointerSampleDamagedBox(benchmark::State& state) { examSamples(state, true); }
BENCHMARK(BM_ExamPointerSampleDamagedBox)->Unit(benchmark::kMillisecond);

// The whole frame of a sample in the real tree: the question slip under the ink layer (20
// annotations, the ink program) in a root, the pen sample dispatched to it, and the root painted
// clipped to the area the layer asked for, as the toolkit draws it.
void BM_ExamFrameOfAPenSample(benchmark::State& state) {
  bindEngine();
  Question q;
  auto annots = q.annots(20);
  desk::QuestionVM vm{.number = 1, .meta = "Physics · Motion", .text = kPrompt, .options = {"1200 N", "6000 N", "4 s", "2 s"}};
  ui::NodeKeyMap keys;
  q.root.setContent(ui::stack(ui::StackProps{
      .fit = ui::StackFit::expand,
      .children = {ui::align(ui::Alignment::topLeft(), desk::questionSlip({.vm = vm, .questionId = 1, .blockKeys = &keys})),
                   desk::questionInkLayer({.annotations = annots, .blockKeys = &keys, .shader = inkProgramOrNone()})}}));
  q.root.flush();
  Surface out;
  std::vector<ui::Rect> areas;
  int wholeFrames = 0;
  q.root.onAreaRequested = [&](ui::Rect r) { areas.push_back(r); };
  q.root.onFrameRequested = [&] { ++wholeFrames; };
  auto frame = [&] {
    cairo_save(out.cr);
    // The union of the areas asked for (a whole frame when there were none).
    for (const ui::Rect& r : areas) {
      const double x0 = std::floor(r.x), y0 = std::floor(r.y);
      cairo_rectangle(out.cr, x0, y0, std::ceil(r.right()) - x0, std::ceil(r.bottom()) - y0);
    }
    if (!areas.empty()) cairo_clip(out.cr);
    q.root.paint(out.cr);
    cairo_restore(out.cr);
    cairo_surface_flush(out.surface);
    areas.clear();
  };
  const bench::RawStroke raw = rawStroke(bench::kFromPoints + bench::kMorePoints);
  ui::PointerEvent e;
  e.kind = ui::PointerKind::pen;
  size_t next = 0;
  auto sample = [&](ui::PointerPhase phase) {
    e.phase = phase;
    e.position = {raw[next].x, raw[next].y};
    ++next;
    q.clock.advance(async::Millis(8));
    q.root.dispatchPointer(e);
    frame();
  };
  auto restart = [&] {
    if (next > 0) sample(ui::PointerPhase::up);
    next = 0;
    sample(ui::PointerPhase::down);
    while (next < static_cast<size_t>(bench::kFromPoints - 1)) sample(ui::PointerPhase::move);
    wholeFrames = 0;
  };
  restart();
  bench::growingStroke(state, raw, restart, [&](const bench::RawStroke&) { sample(ui::PointerPhase::move); });
  state.counters["whole_frames"] = wholeFrames;
  q.root.onAreaRequested = nullptr;
  q.root.onFrameRequested = nullptr;
}
BENCHMARK(BM_ExamFrameOfAPenSample)->Unit(benchmark::kMillisecond);

// Its anchor on the same growing stroke: the stroke processing and painting the newest segment.
void BM_ProcessStrokeAndOneSegmentGrowing(benchmark::State& state) {
  bindEngine();
  bench::newestSegmentOnGrowingStroke(state, rawStroke(bench::kFromPoints + bench::kMorePoints), inkProgramOrNone().get());
}
BENCHMARK(BM_ProcessStrokeAndOneSegmentGrowing)->Unit(benchmark::kMillisecond);

// The anchor: the stroke processing and painting the stroke's newest segment alone.
void BM_ProcessStrokeAndOneSegment(benchmark::State& state) {
  bindEngine();
  std::shared_ptr<const canvas::InkProgram> program = inkProgramOrNone();
  auto raw = rawStroke(400);
  app::BrushConfig brush;
  Surface out;
  for (auto _ : state) {
    std::vector<app::SP> live = canvas::processStrokeThroughEngine(raw, brush.maxR(), brush.minR());
    std::vector<app::SP> segment(live.end() - std::min<size_t>(2, live.size()), live.end());
    canvas::PagePainter pp{.strokes = nullptr, .live = &segment, .inkProgram = program.get(), .scale = 1280.0 / 768,
                           .brush = brush, .paper = false};
    pp.paint(out.cr, 1280, 800);
    cairo_surface_flush(out.surface);
  }
}
BENCHMARK(BM_ProcessStrokeAndOneSegment)->Unit(benchmark::kMillisecond);

void BM_ProcessStroke400(benchmark::State& state) {
  bindEngine();
  auto raw = rawStroke(400);
  app::BrushConfig brush;
  for (auto _ : state) benchmark::DoNotOptimize(canvas::processStrokeThroughEngine(raw, brush.maxR(), brush.minR()));
}
BENCHMARK(BM_ProcessStroke400)->Unit(benchmark::kMillisecond);

void BM_AnchorRefresh200(benchmark::State& state) {
  Question q;
  auto annots = q.annots(200);
  for (auto _ : state) {
    for (auto& a : annots) a.liveSpan.reset();  // every annotation measured again
    desk::NodeInkPage pg = q.page();
    benchmark::DoNotOptimize(desk::InkAnchoring(pg).refresh(annots));
  }
}
BENCHMARK(BM_AnchorRefresh200)->Unit(benchmark::kMillisecond);

}  // namespace
