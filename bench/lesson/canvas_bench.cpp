// The live lesson's two hot paths. A pointer sample on a 400-point stroke: the whole raw stroke
// through the engine's stroke processing, the ink layer's display list rebuilt, and the ink painted
// at 1280×800 — against the stroke processing alone. A narration tick of a lesson with 2,000 events
// over 100 anchored blocks: the state at the position, the sentence texts, the highlight record,
// and the lesson body rebuilt with the highlight, laid out and painted — against the 16.7 ms frame.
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
#include "desk/content/editor_js_view.h"
#include "desk/lesson/lesson_ink.h"
#include "desk/lesson/lesson_narration.h"
#include "desk/lesson/lesson_player.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/surface.h"

namespace {

using namespace plumo;

using bench::bindEngine;

using bench::rawStroke;

// 60 annotations already on the page, 80 points each.
desk::LessonInk pageInk() {
  desk::LessonInk ink;
  std::vector<app::AnchoredInk> stored;
  for (int s = 0; s < 60; ++s) {
    app::AnchoredInk a;
    for (int i = 0; i < 80; ++i) a.stroke.points.push_back({40 + i * 4.0, 40 + s * 16 + 3 * std::sin(i * 0.3), 1.2});
    stored.push_back(std::move(a));
  }
  ink.load(stored);
  return ink;
}

struct Surface {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  cairo_t* cr = cairo_create(surface);
  ~Surface() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

void BM_LessonPointerSample400(benchmark::State& state) {
  bindEngine();
  std::shared_ptr<const canvas::InkProgram> program;
  try {
    program = canvas::prepareInkProgram();
  } catch (const std::exception&) {
  }
  desk::LessonInk ink = pageInk();
  auto raw = rawStroke(400);
  app::BrushConfig brush;
  Surface out;
  for (auto _ : state) {
    std::vector<app::SP> live = canvas::processStrokeThroughEngine(raw, brush.maxR(), brush.minR());
    app::StrokeList committed;
    for (auto& s : ink.displayStrokes()) committed.push_back(app::makeStroke(std::move(s)));
    canvas::PagePainter pp{.strokes = &committed, .live = &live, .inkProgram = program.get(), .scale = 1280.0 / 768,
                           .brush = brush, .paper = false};
    cairo_save(out.cr);
    cairo_set_operator(out.cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(out.cr);
    cairo_restore(out.cr);
    pp.paint(out.cr, 1280, 800);
    cairo_surface_flush(out.surface);
  }
}
BENCHMARK(BM_LessonPointerSample400)->Unit(benchmark::kMillisecond);

// The sample as the lesson canvas paints it now: the committed ink from its image, the live stroke
// from an image of its own that the sample extends by its newest segment; the whole layer composited.
// With `clipped`, as a frame now draws it: clipped to the area the sample changed.
void lessonSamples(benchmark::State& state, bool clipped) {
  bindEngine();
  std::shared_ptr<const canvas::InkProgram> program = canvas::prepareInkProgram();
  desk::LessonInk ink = pageInk();
  auto committed = [&] {
    app::StrokeList all;
    for (auto& s : ink.displayStrokes()) all.push_back(app::makeStroke(std::move(s)));
    return all;
  };
  bench::inkLayerSamples(state, rawStroke(bench::kFromPoints + bench::kMorePoints), program.get(),
                         [&] { return std::vector<double>{static_cast<double>(ink.revision()), 1280, 800}; }, committed,
                         clipped);
}
void BM_LessonPointerSampleLiveImage(benchmark::State& state) { lessonSamples(state, false); }
BENCHMARK(BM_LessonPointerSampleLiveImage)->Unit(benchmark::kMillisecond);
void BM_LessonPointerSampleDamagedBox(benchmark::State& state) { lessonSamples(state, true); }
BENCHMARK(BM_LessonPointerSampleDamagedBox)->Unit(benchmark::kMillisecond);

// Its anchor on the same growing stroke: the stroke processing and painting the newest segment.
void BM_ProcessStrokeAndOneSegmentGrowing(benchmark::State& state) {
  bindEngine();
  std::shared_ptr<const canvas::InkProgram> program = canvas::prepareInkProgram();
  bench::newestSegmentOnGrowingStroke(state, rawStroke(bench::kFromPoints + bench::kMorePoints), program.get());
}
BENCHMARK(BM_ProcessStrokeAndOneSegmentGrowing)->Unit(benchmark::kMillisecond);

void BM_ProcessStroke400(benchmark::State& state) {
  bindEngine();
  auto raw = rawStroke(400);
  app::BrushConfig brush;
  for (auto _ : state) benchmark::DoNotOptimize(canvas::processStrokeThroughEngine(raw, brush.maxR(), brush.minR()));
}
BENCHMARK(BM_ProcessStroke400)->Unit(benchmark::kMillisecond);

// 100 blocks, each an anchor with three sentences; 20 beats of 100 cues each: 2,000 events.
struct BigLesson {
  app::DremaLesson lesson;
  desk::Json doc;
  BigLesson() {
    auto blocks = desk::Json::array();
    for (int b = 0; b < 100; ++b) {
      std::string id = "b" + std::to_string(b);
      std::string text = "Block " + std::to_string(b) + " says one thing. It says another. And a third one here.";
      blocks.push_back({{"id", id}, {"type", "paragraph"}, {"data", {{"text", text}}}});
      app::DremaAnchor a;
      a.text = text;
      a.sentences = {{0, 26}, {27, 43}, {44, static_cast<int64_t>(text.size())}};
      lesson.anchors.anchors.emplace_back(id, a);
    }
    doc = {{"blocks", blocks}};
    app::DremaLessonSection sec;
    for (int k = 0; k < 20; ++k) {
      app::DremaBeat beat;
      beat.beatId = "beat" + std::to_string(k);
      for (int w = 0; w < 100; ++w) beat.say += "word" + std::to_string(w) + " ";
      for (int c = 0; c < 100; ++c) {
        app::DremaCue cue;
        cue.do_ = c % 10 == 9 ? "clear" : "highlight";
        cue.anchor = "b" + std::to_string((k * 5 + c / 20) % 100);
        cue.when = "word" + std::to_string(c) + " ";
        cue.sentence = c % 3 + 1;
        beat.cues.push_back(cue);
      }
      sec.beats.push_back(std::move(beat));
    }
    lesson.sections.push_back(std::move(sec));
  }
};

void BM_LessonNarrationTick(benchmark::State& state) {
  static BigLesson big;
  async::FakeScheduler clock;
  desk::LessonPlayer player(big.lesson, std::nullopt, {}, clock);
  desk::BlockKeys keys;
  ui::UiRoot root(clock);
  root.resize({1280, 800});
  auto scroll = std::make_shared<ui::ScrollController>(clock);
  player.play();
  for (auto _ : state) {
    clock.advance(desk::LessonPlayer::kTick);  // one tick of the silent clock
    if (!player.playing()) player.play();
    desk::LessonPlayback pb = player.state();
    auto sentences = desk::resolveSentenceHighlights(big.lesson, pb.sentences);
    root.setContent(ui::scrollView({.controller = scroll,
                                    .child = desk::editorJsView({.doc = big.doc, .blockKeys = &keys,
                                                                 .highlighted = pb.highlights, .sentences = sentences,
                                                                 .splitSections = true})}));
    auto img = root.render(1);
    benchmark::DoNotOptimize(img);
  }
}
BENCHMARK(BM_LessonNarrationTick)->Unit(benchmark::kMillisecond);

}  // namespace
