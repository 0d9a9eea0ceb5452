// One replay frame of the handwriting lab with 200 captured strokes of 100 points: the timeline
// rebuilt, and the three panes (human, uniform, power law) painted at 300 × 300, the stroke in
// progress timed under its model, as the page does on each tick. The worst frame also recomputes
// every stroke's times, as a painter without that shortcut would.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cmath>

#include "experiments/handwriting_lab.h"

namespace {

using namespace plumo::experiments;
using namespace plumo::experiments::handwriting;

std::vector<LabStroke> captured() {
  std::vector<LabStroke> out;
  for (int s = 0; s < 200; ++s) {
    LabStroke st;
    double x0 = (s % 20) * 30.0, y0 = (s / 20) * 20.0;
    for (int i = 0; i < 100; ++i) {
      double u = i / 99.0;
      st.points.push_back({x0 + 25 * u, y0 + 8 * std::sin(6.28 * u * (1 + s % 3))});
      st.times.push_back(400 * u * u);
    }
    out.push_back(std::move(st));
  }
  return out;
}

void BM_ReplayFrame(benchmark::State& state) {
  const auto strokes = captured();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 300);
  cairo_t* cr = cairo_create(surface);
  const plumo::ui::Size size{300, 300};
  double t = 0;
  for (auto _ : state) {
    Timeline timeline = captureTimeline(strokes);
    // Half way through the replay (100 strokes written, one in progress), a frame later each time.
    const double half = timeline.back().end / 2;
    t = t < half || t > half + 540 ? half : t + 16.7;
    for (TimingModel m : {TimingModel::human, TimingModel::uniform, TimingModel::power})
      paintReplay(cr, size, timeline, m, t, 0xFFF1EBDD, 0xFF1C1C1E);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_ReplayFrame)->Unit(benchmark::kMillisecond);

// The page's panes: finished strokes kept in an image per pane, frames 16.7 ms apart from the
// middle of the replay on, so each frame draws the image and the stroke in progress.
void BM_ReplayFrameKeptImage(benchmark::State& state) {
  const auto strokes = captured();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 300);
  cairo_t* cr = cairo_create(surface);
  ReplayPane panes[3];
  double t = 0;
  for (auto _ : state) {
    Timeline timeline = captureTimeline(strokes);
    const double half = timeline.back().end / 2;
    t = t < half || t > half + 540 ? half : t + 16.7;
    int i = 0;
    for (TimingModel m : {TimingModel::human, TimingModel::uniform, TimingModel::power})
      panes[i++].paint(cr, {300, 300}, timeline, m, t, 0xFFF1EBDD, 0xFF1C1C1E);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_ReplayFrameKeptImage)->Unit(benchmark::kMillisecond);

// The worst frame: every stroke written, all 200 drawn whole in each pane, and every stroke's
// times recomputed under each model as well (the page needs them only for a stroke in progress).
void BM_ReplayFrameAllWritten(benchmark::State& state) {
  const auto strokes = captured();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 300);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    Timeline timeline = captureTimeline(strokes);
    for (TimingModel m : {TimingModel::human, TimingModel::uniform, TimingModel::power}) {
      for (const auto& r : timeline) benchmark::DoNotOptimize(timingFor(r.stroke, m));
      paintReplay(cr, {300, 300}, timeline, m, 1e12, 0xFFF1EBDD, 0xFF1C1C1E);
    }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_ReplayFrameAllWritten)->Unit(benchmark::kMillisecond);

}  // namespace
namespace {
void BM_TimelineOnly(benchmark::State& state) {
  const auto strokes = captured();
  for (auto _ : state) benchmark::DoNotOptimize(captureTimeline(strokes));
}
BENCHMARK(BM_TimelineOnly)->Unit(benchmark::kMillisecond);
}  // namespace
namespace {
void BM_OneStrokeInk(benchmark::State& state) {
  const auto strokes = captured();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 300);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) drawInk(cr, strokes[0].points, 0xFF000000, {0, 0, 0.45});
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_OneStrokeInk)->Unit(benchmark::kMicrosecond);
}  // namespace
