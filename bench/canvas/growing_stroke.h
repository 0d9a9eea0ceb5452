// A pen sample as a live stroke grows, shared by the ink layers' benches: each iteration one raw
// sample more, from 400 to 655 points, then the same again after an untimed restart (the layer's
// live image started afresh from the first 399). Its anchor on the same stroke: the engine's
// stroke processing and painting the newest segment.
#pragma once

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "canvas/page/engine_stroke.h"
#include "canvas/painting/ink_patch.h"
#include "canvas/painting/ink_program.h"
#include "canvas/painting/live_ink.h"
#include "canvas/painting/page_painter.h"

namespace plumo::bench {

inline constexpr int kFromPoints = 400, kMorePoints = 256;

using RawStroke = std::vector<canvas::RawSample>;

// The ink benches' stroke: a gentle wave from the left, a sample every 8 ms.
inline RawStroke rawStroke(int n) {
  RawStroke raw;
  for (int i = 0; i < n; ++i) raw.push_back({80 + i * 1.4, 300 + 10 * std::sin(i * 0.07), i * 8.0});
  return raw;
}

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

// Pen samples on a growing stroke over a layer's committed ink, painted as the layer paints them at
// 1280x800: the committed ink from its image (drawn for `key()`), the live stroke from its own image.
// With `clipped` each sample's paint is clipped to the area the sample changed, rounded out to whole
// pixels, as the toolkit clips a frame to a queued area; `area_px` is that area's mean.
inline void inkLayerSamples(benchmark::State& state, const RawStroke& raw, const canvas::InkProgram* program,
                            const std::function<std::vector<double>()>& key, const canvas::InkPatch::Strokes& committed,
                            bool clipped) {
  app::BrushConfig brush;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  cairo_t* cr = cairo_create(surface);
  canvas::InkPatch patch;
  canvas::LiveInk liveInk;  // kept across strokes, as the layer keeps it
  double areaPixels = 0;
  int samples = 0;
  auto sample = [&](const RawStroke& now) {
    std::vector<app::SP> live = canvas::processStrokeThroughEngine(now, brush.maxR(), brush.minR());
    canvas::PagePainter pp{.strokes = nullptr, .live = &live, .inkProgram = program, .scale = 1280.0 / 768,
                           .brush = brush, .paper = false};
    cairo_save(cr);
    if (clipped) {
      canvas::InkRect r = liveInk.damage(1280, 800, live, pp);
      const double x0 = std::floor(r.left), y0 = std::floor(r.top);
      cairo_rectangle(cr, x0, y0, std::ceil(r.right) - x0, std::ceil(r.bottom) - y0);
      cairo_clip(cr);
      areaPixels += (std::ceil(r.right) - x0) * (std::ceil(r.bottom) - y0);
      ++samples;
    }
    patch.paint(cr, 1280, 800, key(), committed, pp);
    liveInk.paint(cr, 1280, 800, live, pp);
    cairo_restore(cr);
    cairo_surface_flush(surface);
  };
  auto restart = [&] { sample(RawStroke(raw.begin(), raw.begin() + (kFromPoints - 1))); };
  restart();
  growingStroke(state, raw, restart, sample);
  state.counters["image_draws"] = patch.draws();
  if (clipped) state.counters["area_px"] = areaPixels / std::max(1, samples);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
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
