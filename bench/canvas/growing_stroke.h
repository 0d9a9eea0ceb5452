// A pen sample as a live stroke grows, shared by the ink layers' benches: each iteration one raw
// sample more, from 400 to 655 points, then the same again after an untimed restart (the layer's
// live image started afresh from the first 399). Its anchor on the same stroke: the engine's
// stroke processing and painting the newest segment.
#pragma once

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "canvas/page/engine_stroke.h"
#include "canvas/painting/page_painter.h"

namespace plumo::bench {

inline constexpr int kFromPoints = 400, kMorePoints = 256;

using RawStroke = std::vector<canvas::RawSample>;

inline void growingStroke(benchmark::State& state, const RawStroke& raw, const std::function<void()>& restart,
                          const std::function<void(const RawStroke&)>& sample) {
  int k = 0;
  for (auto _ : state) {
    if (k == kMorePoints) {
      state.PauseTiming();
      restart();
      k = 0;
      state.ResumeTiming();
    }
    const size_t n = std::min(raw.size(), static_cast<size_t>(kFromPoints + k++));
    sample(RawStroke(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(n)));
  }
}

// The anchor, painted at 1280x800.
inline void newestSegmentOnGrowingStroke(benchmark::State& state, const RawStroke& raw,
                                         const canvas::InkProgram* program) {
  app::BrushConfig brush;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  cairo_t* cr = cairo_create(surface);
  growingStroke(state, raw, [] {}, [&](const RawStroke& now) {
    std::vector<app::SP> live = canvas::processStrokeThroughEngine(now, brush.maxR(), brush.minR());
    std::vector<app::SP> segment(live.end() - std::min<size_t>(2, live.size()), live.end());
    canvas::PagePainter pp{.strokes = nullptr, .live = &segment, .inkProgram = program, .scale = 1280.0 / 768,
                           .brush = brush, .paper = false};
    pp.paint(cr, 1280, 800);
    cairo_surface_flush(surface);
  });
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace plumo::bench
