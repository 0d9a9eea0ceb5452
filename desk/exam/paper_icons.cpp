/*
 * Draws the icons as cairo paths laid out in a unit square. The element's painter scales the
 * context so that this square fills the requested size, sets the pen and the colour, and hands
 * over to a switch that builds one shape. A case that breaks leaves its path for the shared stroke
 * after the switch, while a case that returns has already painted everything itself.
 */
#include "desk/exam/paper_icons.h"

#include <cairo.h>

#include <cmath>

#include "ui/paint.h"

namespace plumo::desk {
namespace {

constexpr double kPi = 3.14159265358979323846;

void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
}

void ring(cairo_t* cr, double cx, double cy, double r) {
  // Drops the current point first, since cairo_arc would otherwise join the previous shape to the
  // start of the circle with a straight line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
}

// Unlike line and ring, this paints as well as building a path, so a caller must not stroke again
// for it. Offsets and radii grow with s around (cx, cy): at s = 1 the dot sits 0.22 below the
// centre.
void questionMark(cairo_t* cr, double cx, double cy, double s) {
  cairo_new_sub_path(cr);
  // Angles grow clockwise on screen: the hook starts at the left, passes over the top and ends 54
  // degrees beyond the right side, where the stem takes over.
  cairo_arc(cr, cx, cy - 0.08 * s, 0.12 * s, kPi, kPi * 2.3);
  cairo_line_to(cr, cx, cy + 0.1 * s);
  cairo_stroke(cr);
  // The stroke above emptied the path, so the dot starts afresh and can be filled without filling
  // the hook.
  cairo_arc(cr, cx, cy + 0.22 * s, 0.03 * s, 0, 2 * kPi);
  cairo_fill(cr);
}

void paint(cairo_t* cr, PaperIcon icon) {
  switch (icon) {
    case PaperIcon::play:
      cairo_move_to(cr, 0.32, 0.22);
      cairo_line_to(cr, 0.78, 0.5);
      cairo_line_to(cr, 0.32, 0.78);
      cairo_close_path(cr);
      cairo_fill(cr);
      return;
    case PaperIcon::history:
      // The sweep of 1.8 pi is 324 degrees, which leaves a gap of 36 degrees at the lower left.
      cairo_arc(cr, 0.52, 0.5, 0.3, kPi * 0.9, kPi * 2.7);
      line(cr, 0.22, 0.42, 0.24, 0.58);
      line(cr, 0.24, 0.58, 0.12, 0.5);
      line(cr, 0.52, 0.34, 0.52, 0.52);
      line(cr, 0.52, 0.52, 0.64, 0.6);
      break;
    case PaperIcon::chevron:
      line(cr, 0.4, 0.25, 0.65, 0.5);
      line(cr, 0.65, 0.5, 0.4, 0.75);
      break;
    case PaperIcon::timer:
    case PaperIcon::timerOff:
      ring(cr, 0.5, 0.56, 0.3);
      line(cr, 0.42, 0.14, 0.58, 0.14);
      line(cr, 0.5, 0.56, 0.5, 0.38);
      if (icon == PaperIcon::timerOff) line(cr, 0.16, 0.16, 0.84, 0.9);
      break;
    case PaperIcon::sparkle:
      cairo_move_to(cr, 0.5, 0.12);
      cairo_curve_to(cr, 0.54, 0.42, 0.58, 0.46, 0.88, 0.5);
      cairo_curve_to(cr, 0.58, 0.54, 0.54, 0.58, 0.5, 0.88);
      cairo_curve_to(cr, 0.46, 0.58, 0.42, 0.54, 0.12, 0.5);
      cairo_curve_to(cr, 0.42, 0.46, 0.46, 0.42, 0.5, 0.12);
      cairo_fill(cr);
      return;
    case PaperIcon::question:
      questionMark(cr, 0.5, 0.5, 1.6);
      return;
    case PaperIcon::help:
      ring(cr, 0.5, 0.5, 0.36);
      cairo_stroke(cr);
      questionMark(cr, 0.5, 0.5, 1.0);
      return;
    case PaperIcon::clock:
      ring(cr, 0.5, 0.5, 0.34);
      line(cr, 0.5, 0.5, 0.5, 0.3);
      line(cr, 0.5, 0.5, 0.64, 0.58);
      break;
    case PaperIcon::trash:
    case PaperIcon::bin:
      line(cr, 0.22, 0.28, 0.78, 0.28);
      line(cr, 0.42, 0.2, 0.58, 0.2);
      cairo_move_to(cr, 0.3, 0.28);
      cairo_line_to(cr, 0.34, 0.8);
      cairo_line_to(cr, 0.66, 0.8);
      cairo_line_to(cr, 0.7, 0.28);
      break;
    case PaperIcon::factCheck:
      cairo_rectangle(cr, 0.18, 0.22, 0.64, 0.56);
      line(cr, 0.3, 0.5, 0.42, 0.62);
      line(cr, 0.42, 0.62, 0.68, 0.38);
      break;
    case PaperIcon::timeLapse:
      ring(cr, 0.5, 0.5, 0.34);
      // The ring must be stroked before the wedge is added, because the fill below takes the whole
      // path and would turn the ring into a full disc.
      cairo_stroke(cr);
      cairo_move_to(cr, 0.5, 0.5);
      // Runs from the top through the right side to the bottom, so the closed wedge is the right
      // half.
      cairo_arc(cr, 0.5, 0.5, 0.24, -kPi / 2, kPi / 2);
      cairo_close_path(cr);
      cairo_fill(cr);
      return;
    case PaperIcon::minus:
      line(cr, 0.25, 0.5, 0.75, 0.5);
      break;
    case PaperIcon::arrowDown:
      line(cr, 0.5, 0.22, 0.5, 0.78);
      line(cr, 0.27, 0.55, 0.5, 0.78);
      line(cr, 0.5, 0.78, 0.73, 0.55);
      break;
    case PaperIcon::pencil:
      cairo_move_to(cr, 0.2, 0.8);
      cairo_line_to(cr, 0.26, 0.62);
      cairo_line_to(cr, 0.66, 0.22);
      cairo_line_to(cr, 0.78, 0.34);
      cairo_line_to(cr, 0.38, 0.74);
      cairo_close_path(cr);
      break;
    case PaperIcon::eraser:
      cairo_move_to(cr, 0.18, 0.62);
      cairo_line_to(cr, 0.52, 0.28);
      cairo_line_to(cr, 0.78, 0.54);
      cairo_line_to(cr, 0.5, 0.82);
      cairo_line_to(cr, 0.36, 0.82);
      cairo_close_path(cr);
      line(cr, 0.5, 0.82, 0.84, 0.82);
      break;
  }
  cairo_stroke(cr);
}

}  // namespace

ui::El paperIcon(PaperIcon icon, double size, ui::Color color) {
  return ui::customPaint({.painter =
                              [icon, size, color](cairo_t* cr, ui::Size) {
                                cairo_save(cr);
                                cairo_scale(cr, size, size);
                                // The width is in scaled units, so the line grows with the icon:
                                // 0.09 at size 20 is 1.8 wide.
                                cairo_set_line_width(cr, 0.09);
                                cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                                cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
                                color.apply(cr);
                                paint(cr, icon);
                                cairo_restore(cr);
                              },
                          .size = {size, size}});
}

}  // namespace plumo::desk
