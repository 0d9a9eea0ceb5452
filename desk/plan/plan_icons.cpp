/*
 * Draws each plan icon as cairo strokes or fills in a square box whose side is the given size.
 * Shapes are written as fractions of that side, with y growing downwards, so one set of numbers
 * serves every size. The element wrapper hands a painter to the element layer, which calls back
 * into the drawing switch with a cairo context. The pen is set once before the switch, and the
 * context's state is saved and restored around the whole drawing.
 */
#include "desk/plan/plan_icons.h"

#include <cmath>

#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/strokes.h"

namespace plumo::desk {
namespace {

// A stroked polyline, closed or open.
void poly(cairo_t* cr, std::initializer_list<ui::Point> pts, double s, bool close = false) {
  ui::strokes::polyline(cr, pts, s);
  // Closing before the stroke draws the last edge and joins it at the first point; an open line
  // would leave two loose ends there.
  if (close) cairo_close_path(cr);
  cairo_stroke(cr);
}

// Only builds the path; the caller strokes it. The four corner arcs run clockwise from the top
// right, and cairo joins the end of each arc to the start of the next with a straight line, which
// gives the sides.
void roundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Without a new sub-path, cairo would draw a line from any current point to the first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
  cairo_close_path(cr);
}

}  // namespace

void paintPlanIcon(cairo_t* cr, PlanIcon icon, double s, ui::Color color) {
  cairo_save(cr);
  // The line is a eleventh of the size but never thinner than 1.2: size 22 gives 2, while sizes
  // below 13.2 stay at 1.2 so small icons do not fade.
  ui::strokes::pen(cr, color, std::max(1.2, s / 11));
  switch (icon) {
    case PlanIcon::replay:
      // The arc runs from -162 to 135 degrees, leaving a gap at the left. It starts near (0.215,
      // 0.447), close to the middle point of the tick drawn next, which makes the arrow head.
      ui::strokes::arc(cr, s * 0.5, s * 0.54, s * 0.3, -M_PI * 0.9, M_PI * 0.75);
      cairo_stroke(cr);
      poly(cr, {{0.16, 0.24}, {0.22, 0.44}, {0.4, 0.36}}, s);
      break;
    case PlanIcon::book:
      // The spine first, then two pages mirrored about x = 0.5 that both start and end on it.
      poly(cr, {{0.5, 0.3}, {0.5, 0.82}}, s);
      poly(cr, {{0.5, 0.3}, {0.3, 0.2}, {0.1, 0.24}, {0.1, 0.76}, {0.3, 0.72}, {0.5, 0.82}}, s);
      poly(cr, {{0.5, 0.3}, {0.7, 0.2}, {0.9, 0.24}, {0.9, 0.76}, {0.7, 0.72}, {0.5, 0.82}}, s);
      break;
    case PlanIcon::speak:
      ui::strokes::arc(cr, s * 0.38, s * 0.42, s * 0.22, 0, 2 * M_PI);
      cairo_stroke(cr);
      poly(cr, {{0.16, 0.86}, {0.24, 0.68}, {0.52, 0.68}, {0.6, 0.86}}, s);
      ui::strokes::arc(cr, s * 0.62, s * 0.42, s * 0.22, -0.5, 0.5);
      cairo_stroke(cr);
      ui::strokes::arc(cr, s * 0.62, s * 0.42, s * 0.34, -0.55, 0.55);
      cairo_stroke(cr);
      break;
    case PlanIcon::pencil:
      poly(cr, {{0.2, 0.8}, {0.24, 0.62}, {0.7, 0.16}, {0.84, 0.3}, {0.38, 0.76}}, s, true);
      break;
    case PlanIcon::clipboard:
      roundRect(cr, s * 0.2, s * 0.18, s * 0.6, s * 0.7, s * 0.06);
      cairo_stroke(cr);
      poly(cr, {{0.36, 0.16}, {0.64, 0.16}}, s);
      poly(cr, {{0.32, 0.42}, {0.68, 0.42}}, s);
      poly(cr, {{0.32, 0.6}, {0.6, 0.6}}, s);
      break;
    case PlanIcon::checkCircle:
      ui::strokes::ring(cr, s * 0.5, s * 0.5, s * 0.38);
      cairo_stroke(cr);
      poly(cr, {{0.32, 0.5}, {0.45, 0.63}, {0.68, 0.38}}, s);
      break;
    case PlanIcon::circle:
      // The same ring as checkCircle without the tick, so swapping one for the other does not move
      // the outline.
      ui::strokes::ring(cr, s * 0.5, s * 0.5, s * 0.38);
      cairo_stroke(cr);
      break;
    case PlanIcon::chevronLeft: poly(cr, {{0.62, 0.22}, {0.36, 0.5}, {0.62, 0.78}}, s); break;
    case PlanIcon::chevronDown: poly(cr, {{0.24, 0.38}, {0.5, 0.64}, {0.76, 0.38}}, s); break;
    // Both share the framed page with its two rings; eventNote only adds two lines of text inside.
    case PlanIcon::eventNote:
    case PlanIcon::calendar:
      roundRect(cr, s * 0.14, s * 0.2, s * 0.72, s * 0.66, s * 0.06);
      cairo_stroke(cr);
      poly(cr, {{0.14, 0.38}, {0.86, 0.38}}, s);
      poly(cr, {{0.34, 0.12}, {0.34, 0.26}}, s);
      poly(cr, {{0.66, 0.12}, {0.66, 0.26}}, s);
      if (icon == PlanIcon::eventNote) {
        poly(cr, {{0.28, 0.54}, {0.72, 0.54}}, s);
        poly(cr, {{0.28, 0.7}, {0.56, 0.7}}, s);
      }
      break;
    case PlanIcon::insights: poly(cr, {{0.12, 0.74}, {0.36, 0.46}, {0.56, 0.62}, {0.88, 0.26}}, s); break;
    case PlanIcon::assignment:
      roundRect(cr, s * 0.2, s * 0.16, s * 0.6, s * 0.72, s * 0.06);
      cairo_stroke(cr);
      poly(cr, {{0.34, 0.52}, {0.46, 0.64}, {0.66, 0.42}}, s);
      break;
    case PlanIcon::lightbulb:
      // The end angle goes past a full turn so that the arc passes over the top: 144 to 396
      // degrees, open for 108 degrees at the bottom where the base is drawn.
      ui::strokes::arc(cr, s * 0.5, s * 0.4, s * 0.24, M_PI * 0.8, M_PI * 2.2);
      cairo_stroke(cr);
      poly(cr, {{0.38, 0.62}, {0.38, 0.74}, {0.62, 0.74}, {0.62, 0.62}}, s);
      poly(cr, {{0.42, 0.86}, {0.58, 0.86}}, s);
      break;
    case PlanIcon::play:
      // The path is built directly because poly would stroke it, and a stroke clears the path
      // before it could be filled.
      ui::strokes::polyline(cr, {{0.34, 0.22}, {0.78, 0.5}, {0.34, 0.78}}, s);
      cairo_close_path(cr);
      cairo_fill(cr);
      break;
    case PlanIcon::star:
      ui::strokes::star(cr, s * 0.5, s * 0.52, 0.4 * s, 0.18 * s);
      cairo_fill(cr);
      break;
    case PlanIcon::flag:
      poly(cr, {{0.24, 0.88}, {0.24, 0.14}}, s);
      poly(cr, {{0.24, 0.18}, {0.76, 0.18}, {0.64, 0.34}, {0.76, 0.5}, {0.24, 0.5}}, s);
      break;
    case PlanIcon::shield:
      poly(cr, {{0.5, 0.12}, {0.82, 0.24}, {0.78, 0.56}, {0.5, 0.88}, {0.22, 0.56}, {0.18, 0.24}}, s, true);
      break;
    case PlanIcon::close:
      poly(cr, {{0.26, 0.26}, {0.74, 0.74}}, s);
      poly(cr, {{0.74, 0.26}, {0.26, 0.74}}, s);
      break;
    case PlanIcon::bell:
      poly(cr, {{0.2, 0.72}, {0.28, 0.6}, {0.28, 0.42}}, s);
      // The upper half circle runs from (0.28, 0.42) to (0.72, 0.42), the points where the left
      // side ends and the right side begins.
      ui::strokes::arc(cr, s * 0.5, s * 0.42, s * 0.22, M_PI, 2 * M_PI);
      cairo_stroke(cr);
      poly(cr, {{0.72, 0.42}, {0.72, 0.6}, {0.8, 0.72}, {0.2, 0.72}}, s);
      poly(cr, {{0.44, 0.84}, {0.56, 0.84}}, s);
      break;
    case PlanIcon::arrowRight:
      poly(cr, {{0.18, 0.5}, {0.8, 0.5}}, s);
      poly(cr, {{0.56, 0.26}, {0.8, 0.5}, {0.56, 0.74}}, s);
      break;
  }
  cairo_restore(cr);
}

// The painter runs after this call has returned, so it holds copies of its arguments. It draws at
// the requested size and ignores the size it is handed.
ui::El planIcon(PlanIcon icon, double size, ui::Color color) {
  return ui::customPaint({.painter = [icon, size, color](cairo_t* cr, ui::Size) { paintPlanIcon(cr, icon, size, color); },
                          .size = {size, size}});
}

}  // namespace plumo::desk
