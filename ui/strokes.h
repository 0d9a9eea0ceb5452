// The pieces line pictures (icons, glyphs) are drawn from: segments, polylines and arcs, with their
// coordinates given in units of `s` (1 where the context is already scaled to the picture).
#pragma once

#include <cairo.h>

#include <cmath>
#include <initializer_list>

#include "ui/geometry.h"

namespace plumo::ui::strokes {

// The ink and the line every picture here is drawn with: round ends and round corners.
inline void pen(cairo_t* cr, ui::Color color, double width) {
  color.apply(cr);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

struct Segment {
  double x0, y0, x1, y1;
};

inline void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
}

// Each segment as its own sub-path, in order.
inline void segments(cairo_t* cr, std::initializer_list<Segment> list, double s = 1) {
  for (const Segment& g : list) line(cr, g.x0 * s, g.y0 * s, g.x1 * s, g.y1 * s);
}

// One sub-path through the points in order.
inline void polyline(cairo_t* cr, std::initializer_list<ui::Point> points, double s = 1) {
  bool first = true;
  for (ui::Point p : points) {
    if (first) cairo_move_to(cr, p.x * s, p.y * s);
    else cairo_line_to(cr, p.x * s, p.y * s);
    first = false;
  }
}

// An arc as a sub-path of its own: a point left by what was drawn before (a text's origin, say)
// is not joined to it.
inline void arc(cairo_t* cr, double cx, double cy, double r, double from, double to) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, r, from, to);
}

inline void ring(cairo_t* cr, double cx, double cy, double r) { arc(cr, cx, cy, r, 0, 2 * 3.14159265358979323846); }

// A closed five-pointed star around (cx, cy), its first point straight up at `outer`, the points
// between at `inner`.
inline void star(cairo_t* cr, double cx, double cy, double outer, double inner) {
  constexpr double kPi = 3.14159265358979323846;
  for (int i = 0; i < 10; ++i) {
    double r = i % 2 == 0 ? outer : inner;
    double a = -kPi / 2 + i * kPi / 5;
    double x = cx + r * std::cos(a), y = cy + r * std::sin(a);
    if (i == 0) cairo_move_to(cr, x, y);
    else cairo_line_to(cr, x, y);
  }
  cairo_close_path(cr);
}

}  // namespace plumo::ui::strokes
