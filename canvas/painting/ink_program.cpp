#include "canvas/painting/ink_program.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plumo::canvas {

void InkProgram::fill(cairo_t* cr, const InkUniforms& u, const InkRect& rect) const {
  int n = std::clamp(static_cast<int>(u[ink_uniform::count]), 0, kInkChunk);
  if (n == 0) return;
  auto px = [&](int i) { return static_cast<double>(u[ink_uniform::points + 2 * i]); };
  auto py = [&](int i) { return static_cast<double>(u[ink_uniform::points + 2 * i + 1]); };
  auto pr = [&](int i) { return static_cast<double>(u[ink_uniform::radii + i]); };
  // Pencil graphite lies a little lighter than pen ink.
  double alpha = u[ink_uniform::opacity] * (u[ink_uniform::pencil] > 0.5f ? 0.82 : 1.0);

  cairo_save(cr);
  cairo_rectangle(cr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  cairo_clip(cr);
  // A group only when the ink is translucent, so overlapping segments never double the alpha.
  bool group = alpha < 1.0;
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
      double width = std::max(pr(i - 1) + pr(i), 0.1);
      cairo_move_to(cr, px(i - 1), py(i - 1));
      while (i < n && std::abs(std::max(pr(i - 1) + pr(i), 0.1) - width) < 1e-3) {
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
