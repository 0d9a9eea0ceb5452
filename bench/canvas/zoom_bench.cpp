// The zoom window's work for the 300th sample of a stroke: the whole raw list through the engine's
// stroke processing, then the pane's paint over a page of 1,000 strokes; against bare Cairo stroking
// the same in-slice polylines (and the live stroke) into the same pane.
#include <benchmark/benchmark.h>

#include <cmath>

#include "base/async/main_context.h"
#include "app/bridge/engine_lib.h"
#include "bench/bound_engine.h"
#include "bench/canvas/page_of_ink.h"
#include "canvas/page/engine_stroke.h"
#include "canvas/zoom/zoom_window.h"

namespace {

using namespace plumo;

// Must match the surface that Pane creates, or the paint would be laid out for a different size
// from the one it draws into.
constexpr ui::Size kPane{1280, 150};
const canvas::ZoomSlice kSlice{200, 494, 2};

using bench::bindEngine;

// 1,000 strokes of 100 points over the whole page, 25 rows of 40.
app::StrokeList pageOfInk() { return bench::pageOfInk(40, 17, 40.0, 0.15); }

// Runs rightwards from 20 units inside the slice, swinging 8 units either side of y = 520. With n
// = 300 the last sample has x = 200 + 20 + 299 * 0.8 = 459.2 and a third value of 2392.
std::vector<canvas::RawSample> rawStroke(int n) {
  std::vector<canvas::RawSample> raw;
  for (int i = 0; i < n; ++i) raw.push_back({kSlice.x + 20 + i * 0.8, kSlice.y + 26 + 8 * std::sin(i * 0.1), i * 8.0});
  return raw;
}

struct Pane {
  // Declared before cr, whose initialiser uses it.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 150);
  cairo_t* cr = cairo_create(surface);
  ~Pane() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

void BM_ZoomSample300(benchmark::State& state) {
  bindEngine();
  auto program = canvas::prepareInkProgram();
  app::StrokeList ink = pageOfInk();
  std::vector<canvas::RawSample> raw = rawStroke(300);
  app::BrushConfig brush;
  Pane pane;
  for (auto _ : state) {
    std::vector<app::SP> live = canvas::processStrokeThroughEngine(raw, brush.maxR(), brush.minR());
    canvas::paintZoomPane(pane.cr, kPane, kSlice, ink, &live, brush, program.get());
    // Pending drawing is finished inside the timed iteration.
    cairo_surface_flush(pane.surface);
  }
}
BENCHMARK(BM_ZoomSample300)->Unit(benchmark::kMillisecond);

void BM_ZoomPlainCairo(benchmark::State& state) {
  app::StrokeList ink = pageOfInk();
  std::vector<canvas::RawSample> raw = rawStroke(300);
  Pane pane;
  const double k = kSlice.scaleFor(kPane);
  // Picked once before timing, so the loop pays for stroking alone and not for finding the
  // strokes.
  app::StrokeList visible = canvas::strokesIn(ink, kSlice.rectFor(kPane));
  cairo_set_line_cap(pane.cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(pane.cr, CAIRO_LINE_JOIN_ROUND);
  for (auto _ : state) {
    cairo_set_source_rgb(pane.cr, 0.945, 0.922, 0.867);
    cairo_paint(pane.cr);
    // x and y read the coordinates because SP and RawSample are different types. The range needs
    // at least one point, as begin is read first. A point 20 units right of the slice's edge lands
    // at 20 * k pixels.
    auto polyline = [&](auto begin, auto end, auto x, auto y, double width) {
      cairo_move_to(pane.cr, (x(*begin) - kSlice.x) * k, (y(*begin) - kSlice.y) * k);
      for (auto it = begin + 1; it != end; ++it) cairo_line_to(pane.cr, (x(*it) - kSlice.x) * k, (y(*it) - kSlice.y) * k);
      cairo_set_line_width(pane.cr, width);
      cairo_stroke(pane.cr);
    };
    // Close to pageOfInk's 0xFF1F2F4F: 0x1F / 255 is about 0.12.
    cairo_set_source_rgb(pane.cr, 0.12, 0.18, 0.31);
    for (const auto& ref : visible)
      polyline(ref->points.begin(), ref->points.end(), [](const app::SP& p) { return p.x; },
               [](const app::SP& p) { return p.y; }, 2 * 0.8 * k);
    // The raw samples are given no radius, so 1.4 page units serves for the whole line; the page
    // strokes above use 0.8, the w pageOfInk stores.
    polyline(raw.begin(), raw.end(), [](const canvas::RawSample& p) { return p.x; },
             [](const canvas::RawSample& p) { return p.y; }, 2 * 1.4 * k);
    cairo_surface_flush(pane.surface);
  }
}
BENCHMARK(BM_ZoomPlainCairo)->Unit(benchmark::kMillisecond);

}  // namespace

