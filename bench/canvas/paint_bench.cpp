// Painting a full page of ink at 1280 x 800: 1,000 strokes of 100 points each, drawn stroke by
// stroke through the ink program (cold), from the raster cache (warm), and at a page turn while the
// image is drawn in the background.
#include <benchmark/benchmark.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include "bench/canvas/page_of_ink.h"
#include "canvas/painting/page_painter.h"

namespace {

using namespace plumo;

constexpr int kWidth = 1280, kHeight = 800;

using bench::pageOfInk;

struct Target {
  canvas::SurfacePtr surface{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight)};
  cairo_t* cr = cairo_create(surface.get());
  ~Target() { cairo_destroy(cr); }
};

void BM_PaintPageCold(benchmark::State& state) {
  auto program = canvas::prepareInkProgram();
  app::StrokeList ink = pageOfInk();
  Target t;
  canvas::PagePainter p{&ink, nullptr, program.get(), kWidth / canvas::kPageWidth, {}, true};
  for (auto _ : state) {
    p.paint(t.cr, kWidth, kHeight);
    cairo_surface_flush(t.surface.get());
  }
}
BENCHMARK(BM_PaintPageCold)->Unit(benchmark::kMillisecond);

// The same polylines at the same widths and colours as bare Cairo calls: one path and one stroke per
// stroke over a plain paper fill, no ink program.
void BM_PlainCairoStrokes(benchmark::State& state) {
  app::StrokeList ink = pageOfInk();
  Target t;
  for (auto _ : state) {
    bench::plainCairoStrokes(t.cr, ink, kWidth / canvas::kPageWidth);
    cairo_surface_flush(t.surface.get());
  }
}
BENCHMARK(BM_PlainCairoStrokes)->Unit(benchmark::kMillisecond);

// The page's ink drawn into a fresh raster image in horizontal bands on all processors: the work a
// page turn hands to a background thread. Arg: bands (threads).
void BM_PaintPageInBands(benchmark::State& state) {
  auto program = canvas::prepareInkProgram();
  app::StrokeList ink = pageOfInk();
  const double s = kWidth / canvas::kPageWidth;
  canvas::PagePainter p{&ink, nullptr, program.get(), s, {}, true};
  for (auto _ : state) {
    canvas::SurfacePtr image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight));
    p.drawCommittedInBands(image.get(), s, ink, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(cairo_image_surface_get_data(image.get()));
  }
}
BENCHMARK(BM_PaintPageInBands)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaintPageFromRaster(benchmark::State& state) {
  auto program = canvas::prepareInkProgram();
  app::StrokeList ink = pageOfInk();
  canvas::InkRaster raster;
  Target t;
  canvas::PagePainter p{&ink, nullptr, program.get(), kWidth / canvas::kPageWidth, {}, true, &raster, 0, 1};
  p.paint(t.cr, kWidth, kHeight);  // fills the cache
  for (auto _ : state) {
    p.paint(t.cr, kWidth, kHeight);
    cairo_surface_flush(t.surface.get());
  }
}
BENCHMARK(BM_PaintPageFromRaster)->Unit(benchmark::kMillisecond);

void BM_PaintPageAppendOne(benchmark::State& state) {
  auto program = canvas::prepareInkProgram();
  app::StrokeList ink = pageOfInk();
  canvas::InkRaster raster;
  Target t;
  double scale = kWidth / canvas::kPageWidth;
  canvas::PagePainter{&ink, nullptr, program.get(), scale, {}, true, &raster, 0, 1}.paint(t.cr, kWidth, kHeight);
  for (auto _ : state) {
    ink.push_back(app::makeStroke(ink[ink.size() % 1000]->withoutId()));
    canvas::PagePainter{&ink, nullptr, program.get(), scale, {}, true, &raster, 0, 1}.paint(t.cr, kWidth, kHeight);
    cairo_surface_flush(t.surface.get());
  }
}
BENCHMARK(BM_PaintPageAppendOne)->Unit(benchmark::kMillisecond);


// A page turn to a page of 1,000 strokes that has no image yet, its ink drawn in the background in
// bands on all processors. Frame: what the UI thread spends on the turn's first paint (the page
// without its ink). Ink ready: wall time from that paint until the image is in the cache.
struct PageTurn {
  std::shared_ptr<const canvas::InkProgram> program = canvas::prepareInkProgram();
  app::StrokeList ink = pageOfInk();
  const double scale = kWidth / canvas::kPageWidth;
  std::unique_ptr<canvas::InkRaster> raster;
  Target t;

  void arm() {
    raster = std::make_unique<canvas::InkRaster>();
    const int bands = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    raster->drawInBackground(
        [program = program, bands](cairo_surface_t* image, double atScale, std::span<const app::StrokeRef> list) {
          canvas::PagePainter painter;
          painter.inkProgram = program.get();
          painter.drawCommittedInBands(image, atScale, list, bands);
        },
        {});
  }
  void paint() {
    canvas::PagePainter{&ink, nullptr, program.get(), scale, {}, true, raster.get(), 0, 1}.paint(t.cr, kWidth, kHeight);
    cairo_surface_flush(t.surface.get());
  }
  void waitForInk() {
    while (raster->drawing(0)) g_main_context_iteration(nullptr, TRUE);
  }
};

void BM_PageTurnFrame(benchmark::State& state) {
  PageTurn turn;
  for (auto _ : state) {
    state.PauseTiming();
    turn.arm();
    state.ResumeTiming();
    turn.paint();
    state.PauseTiming();
    turn.waitForInk();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PageTurnFrame)->Unit(benchmark::kMillisecond);

void BM_PageTurnInkReady(benchmark::State& state) {
  PageTurn turn;
  for (auto _ : state) {
    state.PauseTiming();
    turn.arm();
    state.ResumeTiming();
    turn.paint();
    turn.waitForInk();
  }
}
BENCHMARK(BM_PageTurnInkReady)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
