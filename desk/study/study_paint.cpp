#include "desk/study/study_paint.h"

#include <cmath>

#include "ui/paint.h"

namespace plumo::desk {

namespace {

void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
}

}  // namespace

void paintStudyIcon(cairo_t* cr, StudyIcon icon, double s, ui::Color color) {
  cairo_save(cr);
  color.apply(cr);
  cairo_set_line_width(cr, std::max(1.2, s / 10));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  switch (icon) {
    case StudyIcon::minus:
      line(cr, s * 0.22, s * 0.5, s * 0.78, s * 0.5);
      cairo_stroke(cr);
      break;
    case StudyIcon::plus:
      line(cr, s * 0.22, s * 0.5, s * 0.78, s * 0.5);
      line(cr, s * 0.5, s * 0.22, s * 0.5, s * 0.78);
      cairo_stroke(cr);
      break;
    case StudyIcon::check:
      cairo_move_to(cr, s * 0.2, s * 0.52);
      cairo_line_to(cr, s * 0.42, s * 0.74);
      cairo_line_to(cr, s * 0.82, s * 0.3);
      cairo_stroke(cr);
      break;
    case StudyIcon::trendDown:
      cairo_move_to(cr, s * 0.12, s * 0.3);
      cairo_line_to(cr, s * 0.42, s * 0.58);
      cairo_line_to(cr, s * 0.56, s * 0.44);
      cairo_line_to(cr, s * 0.86, s * 0.72);
      cairo_stroke(cr);
      cairo_move_to(cr, s * 0.64, s * 0.72);
      cairo_line_to(cr, s * 0.86, s * 0.72);
      cairo_line_to(cr, s * 0.86, s * 0.5);
      cairo_stroke(cr);
      break;
    case StudyIcon::exclamation:
      line(cr, s * 0.5, s * 0.16, s * 0.5, s * 0.6);
      cairo_stroke(cr);
      cairo_arc(cr, s * 0.5, s * 0.8, s * 0.07, 0, 2 * M_PI);
      cairo_fill(cr);
      break;
    case StudyIcon::history:
      cairo_arc(cr, s * 0.54, s * 0.5, s * 0.32, M_PI * 0.85, M_PI * 2.75);
      cairo_stroke(cr);
      line(cr, s * 0.54, s * 0.32, s * 0.54, s * 0.52);
      cairo_line_to(cr, s * 0.68, s * 0.6);
      cairo_stroke(cr);
      cairo_move_to(cr, s * 0.12, s * 0.5);
      cairo_line_to(cr, s * 0.26, s * 0.64);
      cairo_line_to(cr, s * 0.36, s * 0.48);
      cairo_stroke(cr);
      break;
    case StudyIcon::lock:
      cairo_rectangle(cr, s * 0.24, s * 0.46, s * 0.52, s * 0.38);
      cairo_fill(cr);
      cairo_arc(cr, s * 0.5, s * 0.42, s * 0.16, M_PI, 2 * M_PI);
      cairo_line_to(cr, s * 0.66, s * 0.46);
      cairo_move_to(cr, s * 0.34, s * 0.42);
      cairo_line_to(cr, s * 0.34, s * 0.46);
      cairo_stroke(cr);
      break;
    case StudyIcon::swap:
      line(cr, s * 0.2, s * 0.36, s * 0.8, s * 0.36);
      cairo_line_to(cr, s * 0.66, s * 0.22);
      line(cr, s * 0.8, s * 0.64, s * 0.2, s * 0.64);
      cairo_line_to(cr, s * 0.34, s * 0.78);
      cairo_stroke(cr);
      break;
    case StudyIcon::sparkle:
      cairo_move_to(cr, s * 0.5, s * 0.1);
      cairo_curve_to(cr, s * 0.54, s * 0.42, s * 0.58, s * 0.46, s * 0.9, s * 0.5);
      cairo_curve_to(cr, s * 0.58, s * 0.54, s * 0.54, s * 0.58, s * 0.5, s * 0.9);
      cairo_curve_to(cr, s * 0.46, s * 0.58, s * 0.42, s * 0.54, s * 0.1, s * 0.5);
      cairo_curve_to(cr, s * 0.42, s * 0.46, s * 0.46, s * 0.42, s * 0.5, s * 0.1);
      cairo_fill(cr);
      break;
    case StudyIcon::chevronRight:
      cairo_move_to(cr, s * 0.4, s * 0.24);
      cairo_line_to(cr, s * 0.66, s * 0.5);
      cairo_line_to(cr, s * 0.4, s * 0.76);
      cairo_stroke(cr);
      break;
  }
  cairo_restore(cr);
}

ui::El studyIcon(StudyIcon icon, double size, ui::Color color) {
  return ui::customPaint({.painter = [icon, size, color](cairo_t* cr, ui::Size) { paintStudyIcon(cr, icon, size, color); },
                          .size = {size, size}});
}

void paintRing(cairo_t* cr, double size, double stroke, double progress, ui::Color track, ui::Color arc) {
  double c = size / 2;
  double r = (size - stroke) / 2;
  cairo_save(cr);
  cairo_set_line_width(cr, stroke);
  track.apply(cr);
  cairo_new_sub_path(cr);
  cairo_arc(cr, c, c, r, 0, 2 * M_PI);
  cairo_stroke(cr);
  if (progress > 0) {
    arc.apply(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    double start = -M_PI / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, c, c, r, start, start + progress * 2 * M_PI);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

void paintDashedRing(cairo_t* cr, ui::Size size, ui::Color color) {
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

int leaderDotCount(double width) {
  int n = 0;
  for (double x = 0; x < width; x += 6) ++n;
  return n;
}

void paintLeader(cairo_t* cr, ui::Size size, ui::Color color) {
  cairo_save(cr);
  color.apply(cr);
  for (double x = 0; x < size.width; x += 6) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, size.height / 2, 0.9, 0, 2 * M_PI);
  }
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace plumo::desk
