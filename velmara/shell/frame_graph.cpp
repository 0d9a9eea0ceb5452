/*
 * Keeps the last 120 intervals between its own paints in a ring buffer and draws them as bars,
 * oldest at the left. Each paint first records a time and then draws, so the graph measures only
 * frames in which it is painted itself.
 */
#include "velmara/shell/frame_graph.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"

namespace plumo::canvas {
namespace {

constexpr double kHeight = 80;
constexpr double kFullScaleMs = 50;  // a bar this long reaches the top

// The intervals between the graph's own paints, newest last.
struct FrameTimes {
  std::array<double, 120> ms{};
  size_t count = 0, next = 0;
  std::optional<std::chrono::steady_clock::time_point> last;

  // The first call only stores the time, as there is nothing yet to measure from.
  void tick() {
    auto now = std::chrono::steady_clock::now();
    if (last) {
      ms[next] = std::chrono::duration<double, std::milli>(now - *last).count();
      next = (next + 1) % ms.size();
      count = std::min(count + 1, ms.size());
    }
    last = now;
  }
};

void paintGraph(cairo_t* cr, ui::Size s, FrameTimes& times) {
  times.tick();
  cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
  cairo_rectangle(cr, 0, 0, s.width, s.height);
  cairo_fill(cr);
  double barWidth = s.width / static_cast<double>(times.ms.size());
  for (size_t i = 0; i < times.count; ++i) {
    // Finds the oldest entry first. With 3 intervals held and next at 3, i = 0 gives (3 + 120 - 3)
    // % 120 = 0; with a full buffer and next at 10 it gives 10, the slot to be overwritten next.
    size_t at = (times.next + times.ms.size() - times.count + i) % times.ms.size();
    double ms = times.ms[at];
    double h = std::min(1.0, ms / kFullScaleMs) * s.height;
    if (ms > 1000.0 / 60) {
      cairo_set_source_rgba(cr, 0.95, 0.35, 0.3, 0.9);
    } else {
      cairo_set_source_rgba(cr, 0.35, 0.85, 0.45, 0.9);
    }
    cairo_rectangle(cr, static_cast<double>(i) * barWidth, s.height - h, std::max(1.0, barWidth - 1), h);
    cairo_fill(cr);
  }
  // With a height of 80 this is 80 - 16.67 / 50 * 80, about 53.3 from the top.
  double budget = s.height - (1000.0 / 60) / kFullScaleMs * s.height;
  cairo_set_source_rgba(cr, 1, 1, 1, 0.7);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, 0, budget + 0.5);
  cairo_line_to(cr, s.width, budget + 0.5);
  cairo_stroke(cr);
}

}  // namespace

ui::El frameGraph() {
  // Static, so rebuilds keep the history. After the graph has been hidden, its first new bar spans
  // the whole gap, cut to full height.
  static const auto times = std::make_shared<FrameTimes>();
  return ui::positioned(
      {.left = 0,
       .right = 0,
       .bottom = 0,
       .height = kHeight,
       .child = ui::ignorePointer(ui::box(
           {.semanticRole = "performance",
            .semanticLabel = "frame times",
            .child = ui::customPaint({.painter = [t = times](cairo_t* cr, ui::Size s) { paintGraph(cr, s, *t); }})}))});
}

}  // namespace plumo::canvas
