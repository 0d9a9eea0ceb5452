#include "canvas/painting/ink_program.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plumo::canvas {

double inkAlpha(double opacity, bool pencil) { return opacity * (pencil ? 0.82 : 1.0); }

void InkProgram::fill(cairo_t* cr, const InkUniforms& u, const InkRect& rect) const {
  int n = std::clamp(static_cast<int>(u[ink_uniform::count]), 0, kInkChunk);
  if (n == 0) return;
  auto px = [&](int i) { return static_cast<double>(u[ink_uniform::points + 2 * i]); };
  auto py = [&](int i) { return static_cast<double>(u[ink_uniform::points + 2 * i + 1]); };
  auto pr = [&](int i) { return static_cast<double>(u[ink_uniform::radii + i]); };
  double alpha = inkAlpha(u[ink_uniform::opacity], u[ink_uniform::pencil] > 0.5f);

  auto widthAt = [&](int i) { return std::max(pr(i - 1) + pr(i), 0.1); };
  // One stroke call covers each pixel once however the polyline crosses itself, so translucent ink
  // needs a group only when segments of different widths go out as separate strokes.
  bool oneRun = true;
  for (int i = 2; i < n && oneRun; ++i) oneRun = std::abs(widthAt(i) - widthAt(1)) < 1e-3;

  cairo_save(cr);
  // Whole pixels: Cairo clips to an aligned box directly, while a fractional one becomes a mask.
  double left = std::floor(rect.left), top = std::floor(rect.top);
  cairo_rectangle(cr, left, top, std::ceil(rect.right) - left, std::ceil(rect.bottom) - top);
  cairo_clip(cr);
  bool group = alpha < 1.0 && n > 1 && !oneRun;
  if (group) cairo_push_group(cr);
  if (group) {
    cairo_set_source_rgb(cr, u[ink_uniform::red], u[ink_uniform::green], u[ink_uniform::blue]);
  } else {
    cairo_set_source_rgba(cr, u[ink_uniform::red], u[ink_uniform::green], u[ink_uniform::blue], alpha);
  }
  if (n == 1) {
    cairo_arc(cr, px(0), py(0), pr(0), 0, 2 * std::numbers::pi);
    cairo_fill(cr);
  } else {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Segments of equal width go out as one polyline: one stroke instead of one per segment.
    int i = 1;
    while (i < n) {
      double width = widthAt(i);
      cairo_move_to(cr, px(i - 1), py(i - 1));
      while (i < n && std::abs(widthAt(i) - width) < 1e-3) {
        cairo_line_to(cr, px(i), py(i));
        ++i;
      }
      cairo_set_line_width(cr, width);
      cairo_stroke(cr);
    }
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
  }
  cairo_restore(cr);
}

std::shared_ptr<const InkProgram> prepareInkProgram() { return std::make_shared<const InkProgram>(); }

}  // namespace plumo::canvas
