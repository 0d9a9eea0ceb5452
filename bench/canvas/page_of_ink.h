// The page the paint benches draw, and the same polylines as bare Cairo calls: the cold paint's
// anchor.
#pragma once

#include <cairo.h>

#include <cmath>

#include "app/model/stroke_model.h"
#include "canvas/painting/page_painter.h"

namespace plumo::bench {

// 1,000 strokes of 100 points, a third pencil, in rows of `columns`; by default all within the
// 480 visible page units.
inline app::StrokeList pageOfInk(int columns = 20, double columnStep = 34, double rowStep = 9, double pointStep = 0.3) {
  app::StrokeList list;
  for (int s = 0; s < 1000; ++s) {
    app::CommittedStroke st;
    double x0 = 60 + (s % columns) * columnStep, y0 = 20 + (s / columns) * rowStep;
    for (int i = 0; i < 100; ++i) st.points.push_back({x0 + i * pointStep, y0 + 6 * std::sin(i * 0.2 + s), 0.8});
    st.tool = s % 3 == 0 ? app::BrushTool::pencil : app::BrushTool::pen;
    st.color = 0xFF1F2F4F;
    list.push_back(app::makeStroke(std::move(st)));
  }
  return list;
}

// One path and one stroke per stroke, same widths and colours, over a plain paper fill, no ink
// program; `s` is pixels a page unit.
inline void plainCairoStrokes(cairo_t* cr, const app::StrokeList& ink, double s) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_source_rgb(cr, 0.945, 0.922, 0.867);
  cairo_paint(cr);
  for (const auto& ref : ink) {
    const app::CommittedStroke& st = *ref;
    cairo_set_source_rgba(cr, ((st.color >> 16) & 0xFF) / 255.0, ((st.color >> 8) & 0xFF) / 255.0,
                          (st.color & 0xFF) / 255.0, st.tool == app::BrushTool::pencil ? 0.82 : 1.0);
    cairo_move_to(cr, st.points[0].x * s, st.points[0].y * s);
    for (size_t i = 1; i < st.points.size(); ++i) cairo_line_to(cr, st.points[i].x * s, st.points[i].y * s);
    cairo_set_line_width(cr, 2 * st.points[0].w * s);
    cairo_stroke(cr);
  }
}

}  // namespace plumo::bench
