/*
 * Draws the small study graphics with Cairo: icons, a progress ring, a dashed ring and a dotted
 * leader. The painters work from the origin of the context they are given and wrap their changes
 * in cairo_save and cairo_restore, so pen, colour and line cap do not leak to the caller.
 * studyIcon wraps paintStudyIcon in a UI element; the others are called directly with a context.
 */
#include "desk/study/study_paint.h"

#include <cmath>

#include "ui/paint.h"
#include "ui/strokes.h"

namespace plumo::desk {

void paintStudyIcon(cairo_t* cr, StudyIcon icon, double s, ui::Color color) {
  cairo_save(cr);
  // The pen grows with the icon but never drops below 1.2: size 20 gives 2, while size 10 would
  // give 1 and is raised to 1.2.
  ui::strokes::pen(cr, color, std::max(1.2, s / 10));
  switch (icon) {
    case StudyIcon::minus:
      ui::strokes::line(cr, s * 0.22, s * 0.5, s * 0.78, s * 0.5);
      cairo_stroke(cr);
      break;
    case StudyIcon::plus:
      ui::strokes::line(cr, s * 0.22, s * 0.5, s * 0.78, s * 0.5);
      ui::strokes::line(cr, s * 0.5, s * 0.22, s * 0.5, s * 0.78);
      cairo_stroke(cr);
      break;
    case StudyIcon::check:
      ui::strokes::polyline(cr, {{0.2, 0.52}, {0.42, 0.74}, {0.82, 0.3}}, s);
      cairo_stroke(cr);
      break;
    case StudyIcon::trendDown:
      ui::strokes::polyline(cr, {{0.12, 0.3}, {0.42, 0.58}, {0.56, 0.44}, {0.86, 0.72}}, s);
      cairo_stroke(cr);
      ui::strokes::polyline(cr, {{0.64, 0.72}, {0.86, 0.72}, {0.86, 0.5}}, s);
      cairo_stroke(cr);
      break;
    case StudyIcon::exclamation:
      ui::strokes::line(cr, s * 0.5, s * 0.16, s * 0.5, s * 0.6);
      cairo_stroke(cr);
      ui::strokes::ring(cr, s * 0.5, s * 0.8, s * 0.07);
      cairo_fill(cr);
      break;
    case StudyIcon::history:
      // The sweep is 1.9π, leaving a gap of 0.1π at the lower left, where the arrowhead below is
      // drawn.
      ui::strokes::arc(cr, s * 0.54, s * 0.5, s * 0.32, M_PI * 0.85, M_PI * 2.75);
      cairo_stroke(cr);
      ui::strokes::polyline(cr, {{0.54, 0.32}, {0.54, 0.52}, {0.68, 0.6}}, s);
      cairo_stroke(cr);
      ui::strokes::polyline(cr, {{0.12, 0.5}, {0.26, 0.64}, {0.36, 0.48}}, s);
      cairo_stroke(cr);
      break;
    case StudyIcon::lock:
      cairo_rectangle(cr, s * 0.24, s * 0.46, s * 0.52, s * 0.38);
      cairo_fill(cr);
      ui::strokes::arc(cr, s * 0.5, s * 0.42, s * 0.16, M_PI, 2 * M_PI);
      // Continues from the arc's end at x = 0.5 + 0.16 = 0.66, so this must directly follow the
      // arc. The next line adds the matching left leg at 0.5 - 0.16 = 0.34.
      cairo_line_to(cr, s * 0.66, s * 0.46);
      ui::strokes::line(cr, s * 0.34, s * 0.42, s * 0.34, s * 0.46);
      cairo_stroke(cr);
      break;
    case StudyIcon::swap:
      ui::strokes::polyline(cr, {{0.2, 0.36}, {0.8, 0.36}, {0.66, 0.22}}, s);
      ui::strokes::polyline(cr, {{0.8, 0.64}, {0.2, 0.64}, {0.34, 0.78}}, s);
      cairo_stroke(cr);
      break;
    case StudyIcon::sparkle:
      // Four curves run from tip to tip, top, right, bottom, left, with control points near the
      // centre that pinch the sides inward. The last one ends at the starting point, closing the
      // shape for the fill.
      cairo_move_to(cr, s * 0.5, s * 0.1);
      cairo_curve_to(cr, s * 0.54, s * 0.42, s * 0.58, s * 0.46, s * 0.9, s * 0.5);
      cairo_curve_to(cr, s * 0.58, s * 0.54, s * 0.54, s * 0.58, s * 0.5, s * 0.9);
      cairo_curve_to(cr, s * 0.46, s * 0.58, s * 0.42, s * 0.54, s * 0.1, s * 0.5);
      cairo_curve_to(cr, s * 0.42, s * 0.46, s * 0.46, s * 0.42, s * 0.5, s * 0.1);
      cairo_fill(cr);
      break;
    case StudyIcon::chevronRight:
      ui::strokes::polyline(cr, {{0.4, 0.24}, {0.66, 0.5}, {0.4, 0.76}}, s);
      cairo_stroke(cr);
      break;
  }
  cairo_restore(cr);
}

ui::El studyIcon(StudyIcon icon, double size, ui::Color color) {
  // The painter captures its values by copy because it runs after this function has returned. It
  // ignores the size passed to it and draws at the requested one.
  return ui::customPaint({.painter = [icon, size, color](cairo_t* cr, ui::Size) { paintStudyIcon(cr, icon, size, color); },
                          .size = {size, size}});
}

void paintRing(cairo_t* cr, double size, double stroke, double progress, ui::Color track, ui::Color arc) {
  double c = size / 2;
  // Half the stroke falls outside the radius, so this keeps the ring within its box: size 40 and
  // stroke 4 give radius 18 and an outer edge at 20.
  double r = (size - stroke) / 2;
  cairo_save(cr);
  cairo_set_line_width(cr, stroke);
  track.apply(cr);
  cairo_new_sub_path(cr);
  cairo_arc(cr, c, c, r, 0, 2 * M_PI);
  cairo_stroke(cr);
  // Without this test, zero progress could still leave a dot, since round caps are drawn even on a
  // zero-length arc.
  if (progress > 0) {
    arc.apply(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Angle 0 points right and y grows downward, so -π/2 is the top; progress 0.25 ends at the
    // right.
    double start = -M_PI / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, c, c, r, start, start + progress * 2 * M_PI);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

void paintDashedRing(cairo_t* cr, ui::Size size, ui::Color color) {
  // The 0.6 is half the line width, which keeps the dashes inside the width.
  double r = size.width / 2 - 0.6;
  double cx = size.width / 2, cy = size.height / 2;
  cairo_save(cr);
  color.apply(cr);
  cairo_set_line_width(cr, 1.2);
  for (int k = 0; k < 8; ++k) {
    double a0 = k * M_PI / 4;
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, a0, a0 + 0.55 * M_PI / 4);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

// Steps exactly as paintLeader does, so the two loops must change together. The bound is
// exclusive: width 12 gives 2 dots, 13 gives 3, and zero or less gives none.
int leaderDotCount(double width) {
  int n = 0;
  for (double x = 0; x < width; x += 6) ++n;
  return n;
}

void paintLeader(cairo_t* cr, ui::Size size, ui::Color color) {
  cairo_save(cr);
  color.apply(cr);
  for (double x = 0; x < size.width; x += 6) {
    // Starts each dot as its own circle, as cairo_arc would otherwise join it to the previous one
    // by a line. The dots gather in one path for the single fill below.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, size.height / 2, 0.9, 0, 2 * M_PI);
  }
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace plumo::desk
