/*
 * Draws the icons as Cairo paths in a unit square scaled to the wanted size, so coordinates and
 * pen width are fractions of the icon's side. One function picks the shape by enumerator; a case
 * usually just adds to the current path, and a shared stroke after the switch draws it. Cases with
 * a filled part fill or stroke early, which empties the path, so the order of calls inside a case
 * matters. The element wrapper hands the same painter to the layout.
 */
#include "desk/tokens/desk_icons.h"

#include <cmath>

#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/strokes.h"

namespace plumo::desk {
namespace {

constexpr double kPi = 3.14159265358979323846;

using ui::strokes::line;
using ui::strokes::polyline;
using ui::strokes::ring;
using ui::strokes::segments;

// A question mark of height about s, centred on (cx, cy).
void questionMark(cairo_t* cr, double cx, double cy, double s) {
  // The hook runs from the left over the top to the lower right, then in to the centre line. With
  // the dot, the outline spans cy - 0.20 s to cy + 0.25 s: around 0.5, an s of 1.6 gives 0.18 to
  // 0.90, and an s of 1.0 gives 0.30 to 0.75, which fits inside the help icon's ring.
  ui::strokes::arc(cr, cx, cy - 0.08 * s, 0.12 * s, kPi, kPi * 2.3);
  cairo_line_to(cr, cx, cy + 0.1 * s);
  // Stroked before the dot is added, or the fill below would fill the hook as well.
  cairo_stroke(cr);
  cairo_arc(cr, cx, cy + 0.22 * s, 0.03 * s, 0, 2 * kPi);
  cairo_fill(cr);
}

// A cloud over the unit square's middle band.
void cloud(cairo_t* cr) {
  // Both outer arcs reach down to y 0.72 (0.56 + 0.16 and 0.58 + 0.14), so closing the path gives
  // a flat base. cairo_arc links each further arc to the current point with a straight line. The
  // path is left unstroked so that the caller can add its own mark.
  ui::strokes::arc(cr, 0.32, 0.56, 0.16, kPi * 0.5, kPi * 1.5);
  cairo_arc(cr, 0.52, 0.40, 0.20, kPi * 1.1, kPi * 1.9);
  // Cairo raises an end angle that is below the start by full turns, so this runs from 1.5 pi to
  // 2.5 pi: the right-hand half circle.
  cairo_arc(cr, 0.72, 0.58, 0.14, kPi * 1.5, kPi * 0.5);
  cairo_close_path(cr);
}

}  // namespace

void paintDeskIcon(cairo_t* cr, DeskIcon icon, double size, ui::Color color) {
  // A scale of zero would put the Cairo context into a lasting error state and lose whatever is
  // drawn on it afterwards.
  if (icon == DeskIcon::none || size <= 0) return;
  cairo_save(cr);
  cairo_scale(cr, size, size);
  // The pen is set after the scale and shares its units: at size 18 a width of 0.09 comes out as
  // 1.62.
  ui::strokes::pen(cr, color, 0.09);
  switch (icon) {
    // Already dealt with by the early return; kept so the switch, which has no default, names
    // every enumerator and a compiler can warn about a new one.
    case DeskIcon::none:
      break;
    case DeskIcon::close:
      segments(cr, {{0.25, 0.25, 0.75, 0.75}, {0.75, 0.25, 0.25, 0.75}});
      break;
    case DeskIcon::back:
      segments(cr, {{0.78, 0.5, 0.22, 0.5}, {0.45, 0.27, 0.22, 0.5}, {0.22, 0.5, 0.45, 0.73}});
      break;
    case DeskIcon::arrowRight:
      segments(cr, {{0.22, 0.5, 0.78, 0.5}, {0.55, 0.27, 0.78, 0.5}, {0.78, 0.5, 0.55, 0.73}});
      break;
    case DeskIcon::check:
      segments(cr, {{0.22, 0.52, 0.42, 0.72}, {0.42, 0.72, 0.8, 0.3}});
      break;
    case DeskIcon::checkCircle:
      ring(cr, 0.5, 0.5, 0.42);
      cairo_fill(cr);
      // The disc is already filled in the icon's colour. The tick is white whatever colour was
      // asked for.
      cairo_set_source_rgba(cr, 1, 1, 1, 1);
      segments(cr, {{0.3, 0.52, 0.45, 0.66}, {0.45, 0.66, 0.72, 0.36}});
      break;
    case DeskIcon::circle:
      ring(cr, 0.5, 0.5, 0.4);
      break;
    case DeskIcon::person:
      ring(cr, 0.5, 0.33, 0.16);
      ui::strokes::arc(cr, 0.5, 0.86, 0.3, kPi, 2 * kPi);
      break;
    case DeskIcon::accountCircle:
      ring(cr, 0.5, 0.5, 0.42);
      ring(cr, 0.5, 0.4, 0.13);
      ui::strokes::arc(cr, 0.5, 0.8, 0.22, kPi * 1.1, kPi * 1.9);
      break;
    case DeskIcon::mic:
      // An upper half circle at y 0.3 and a lower one at y 0.5, linked by Cairo's joining line and
      // the closing line, make the capsule.
      ui::strokes::arc(cr, 0.5, 0.3, 0.12, kPi, 2 * kPi);
      cairo_arc(cr, 0.5, 0.5, 0.12, 0, kPi);
      cairo_close_path(cr);
      ui::strokes::arc(cr, 0.5, 0.48, 0.24, 0, kPi);
      line(cr, 0.5, 0.72, 0.5, 0.86);
      break;
    case DeskIcon::login:
      segments(cr, {{0.56, 0.2, 0.78, 0.2}, {0.78, 0.2, 0.78, 0.8}, {0.78, 0.8, 0.56, 0.8},
                    {0.2, 0.5, 0.6, 0.5}, {0.45, 0.35, 0.6, 0.5}, {0.6, 0.5, 0.45, 0.65}});
      break;
    case DeskIcon::bell:
      cairo_move_to(cr, 0.22, 0.7);
      cairo_curve_to(cr, 0.3, 0.6, 0.26, 0.2, 0.5, 0.2);
      cairo_curve_to(cr, 0.74, 0.2, 0.7, 0.6, 0.78, 0.7);
      cairo_close_path(cr);
      line(cr, 0.44, 0.82, 0.56, 0.82);
      break;
    case DeskIcon::book:
      cairo_move_to(cr, 0.5, 0.3);
      cairo_curve_to(cr, 0.4, 0.22, 0.25, 0.22, 0.15, 0.25);
      cairo_line_to(cr, 0.15, 0.75);
      cairo_curve_to(cr, 0.25, 0.72, 0.4, 0.72, 0.5, 0.8);
      cairo_curve_to(cr, 0.6, 0.72, 0.75, 0.72, 0.85, 0.75);
      cairo_line_to(cr, 0.85, 0.25);
      cairo_curve_to(cr, 0.75, 0.22, 0.6, 0.22, 0.5, 0.3);
      line(cr, 0.5, 0.3, 0.5, 0.8);
      break;
    case DeskIcon::gear:
      ring(cr, 0.5, 0.5, 0.14);
      ring(cr, 0.5, 0.5, 0.3);
      for (int i = 0; i < 8; ++i) {
        // Eight teeth, 45 degrees apart, reach from the outer ring at radius 0.3 out to 0.4; the
        // first goes from (0.8, 0.5) to (0.9, 0.5).
        double a = i * kPi / 4;
        line(cr, 0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a), 0.5 + 0.4 * std::cos(a), 0.5 + 0.4 * std::sin(a));
      }
      break;
    case DeskIcon::search:
      ring(cr, 0.43, 0.43, 0.22);
      line(cr, 0.6, 0.6, 0.8, 0.8);
      break;
    case DeskIcon::cloudCheck:
      cloud(cr);
      segments(cr, {{0.4, 0.55, 0.48, 0.63}, {0.48, 0.63, 0.62, 0.48}});
      break;
    case DeskIcon::cloudUpload:
      cloud(cr);
      segments(cr, {{0.5, 0.66, 0.5, 0.46}, {0.42, 0.53, 0.5, 0.46}, {0.5, 0.46, 0.58, 0.53}});
      break;
    case DeskIcon::cloudOff:
      cloud(cr);
      line(cr, 0.2, 0.2, 0.8, 0.8);
      break;
    case DeskIcon::alertCircle:
      ring(cr, 0.5, 0.5, 0.4);
      // The second segment is only 0.01 long, so the much wider pen turns it into the dot.
      segments(cr, {{0.5, 0.3, 0.5, 0.56}, {0.5, 0.7, 0.5, 0.71}});
      break;
    case DeskIcon::syncAlert:
      ui::strokes::arc(cr, 0.5, 0.5, 0.32, kPi * 1.1, kPi * 1.9);
      ui::strokes::arc(cr, 0.5, 0.5, 0.32, kPi * 0.1, kPi * 0.9);
      segments(cr, {{0.5, 0.38, 0.5, 0.55}, {0.5, 0.64, 0.5, 0.65}});
      break;
    case DeskIcon::inbox:
      cairo_rectangle(cr, 0.18, 0.25, 0.64, 0.5);
      polyline(cr, {{0.18, 0.55}, {0.38, 0.55}, {0.42, 0.63}, {0.58, 0.63}, {0.62, 0.55}, {0.82, 0.55}});
      break;
    case DeskIcon::chat:
      polyline(cr, {{0.2, 0.25}, {0.8, 0.25}, {0.8, 0.65}, {0.45, 0.65},
                    {0.3, 0.8}, {0.3, 0.65}, {0.2, 0.65}});
      cairo_close_path(cr);
      break;
    case DeskIcon::pen:
      segments(cr, {{0.25, 0.7, 0.68, 0.27}, {0.2, 0.85, 0.8, 0.85}});
      break;
    case DeskIcon::brain:
      ring(cr, 0.45, 0.42, 0.24);
      line(cr, 0.45, 0.66, 0.45, 0.84);
      ring(cr, 0.45, 0.42, 0.08);
      break;
    case DeskIcon::play:
      polyline(cr, {{0.32, 0.22}, {0.78, 0.5}, {0.32, 0.78}});
      cairo_close_path(cr);
      cairo_fill(cr);
      break;
    case DeskIcon::history:
      // Sweeps 1.8 pi, leaving a gap at the lower left. The arc starts near (0.235, 0.593), and
      // the arrowhead's corner at (0.24, 0.58) sits on that end.
      ui::strokes::arc(cr, 0.52, 0.5, 0.3, kPi * 0.9, kPi * 2.7);
      segments(cr, {{0.22, 0.42, 0.24, 0.58}, {0.24, 0.58, 0.12, 0.5},
                    {0.52, 0.34, 0.52, 0.52}, {0.52, 0.52, 0.64, 0.6}});
      break;
    case DeskIcon::chevron:
      segments(cr, {{0.4, 0.25, 0.65, 0.5}, {0.65, 0.5, 0.4, 0.75}});
      break;
    case DeskIcon::timer:
    case DeskIcon::timerOff:
      ring(cr, 0.5, 0.56, 0.3);
      segments(cr, {{0.42, 0.14, 0.58, 0.14}, {0.5, 0.56, 0.5, 0.38}});
      if (icon == DeskIcon::timerOff) line(cr, 0.16, 0.16, 0.84, 0.9);
      break;
    case DeskIcon::sparkle:
      cairo_move_to(cr, 0.5, 0.12);
      cairo_curve_to(cr, 0.54, 0.42, 0.58, 0.46, 0.88, 0.5);
      cairo_curve_to(cr, 0.58, 0.54, 0.54, 0.58, 0.5, 0.88);
      cairo_curve_to(cr, 0.46, 0.58, 0.42, 0.54, 0.12, 0.5);
      cairo_curve_to(cr, 0.42, 0.46, 0.46, 0.42, 0.5, 0.12);
      cairo_fill(cr);
      break;
    case DeskIcon::question:
      questionMark(cr, 0.5, 0.5, 1.6);
      break;
    case DeskIcon::help:
      ring(cr, 0.5, 0.5, 0.36);
      cairo_stroke(cr);
      questionMark(cr, 0.5, 0.5, 1.0);
      break;
    case DeskIcon::clock:
      ring(cr, 0.5, 0.5, 0.34);
      segments(cr, {{0.5, 0.5, 0.5, 0.3}, {0.5, 0.5, 0.64, 0.58}});
      break;
    case DeskIcon::trash:
      segments(cr, {{0.22, 0.28, 0.78, 0.28}, {0.42, 0.2, 0.58, 0.2}});
      polyline(cr, {{0.3, 0.28}, {0.34, 0.8}, {0.66, 0.8}, {0.7, 0.28}});
      break;
    case DeskIcon::factCheck:
      cairo_rectangle(cr, 0.18, 0.22, 0.64, 0.56);
      segments(cr, {{0.3, 0.5, 0.42, 0.62}, {0.42, 0.62, 0.68, 0.38}});
      break;
    case DeskIcon::timeLapse:
      ring(cr, 0.5, 0.5, 0.34);
      // Draws the ring now, so that the fill below covers only the half disc on the right.
      cairo_stroke(cr);
      cairo_move_to(cr, 0.5, 0.5);
      cairo_arc(cr, 0.5, 0.5, 0.24, -kPi / 2, kPi / 2);
      cairo_close_path(cr);
      cairo_fill(cr);
      break;
    case DeskIcon::minus:
      line(cr, 0.25, 0.5, 0.75, 0.5);
      break;
    case DeskIcon::arrowDown:
      segments(cr, {{0.5, 0.22, 0.5, 0.78}, {0.27, 0.55, 0.5, 0.78}, {0.5, 0.78, 0.73, 0.55}});
      break;
    case DeskIcon::pencil:
      polyline(cr, {{0.2, 0.8}, {0.26, 0.62}, {0.66, 0.22}, {0.78, 0.34}, {0.38, 0.74}});
      cairo_close_path(cr);
      break;
    case DeskIcon::eraser:
      polyline(cr, {{0.18, 0.62}, {0.52, 0.28}, {0.78, 0.54}, {0.5, 0.82}, {0.36, 0.82}});
      cairo_close_path(cr);
      line(cr, 0.5, 0.82, 0.84, 0.82);
      break;
    case DeskIcon::plus:
      segments(cr, {{0.5, 0.24, 0.5, 0.76}, {0.24, 0.5, 0.76, 0.5}});
      break;
    case DeskIcon::lock:
      cairo_move_to(cr, 0.34, 0.46);
      cairo_line_to(cr, 0.34, 0.34);
      cairo_arc(cr, 0.5, 0.34, 0.16, kPi, 2 * kPi);
      cairo_line_to(cr, 0.66, 0.46);
      cairo_rectangle(cr, 0.22, 0.46, 0.56, 0.38);
      line(cr, 0.5, 0.6, 0.5, 0.7);
      break;
    case DeskIcon::forum:
      // The back bubble stops where the front one covers it.
      polyline(cr, {{0.62, 0.38}, {0.62, 0.16}, {0.14, 0.16}, {0.14, 0.64}, {0.26, 0.52}, {0.38, 0.52}});
      polyline(cr, {{0.38, 0.38}, {0.86, 0.38}, {0.86, 0.86}, {0.74, 0.74}, {0.38, 0.74}});
      cairo_close_path(cr);
      break;
  }
  // Draws the path a case has left. After a case that ended in a fill the path is empty and this
  // adds nothing. Cases must break, not return, or the restore below is skipped and the scale
  // stays on the caller's context.
  cairo_stroke(cr);
  cairo_restore(cr);
}

ui::El deskIcon(DeskIcon icon, double size, ui::Color color) {
  if (icon == DeskIcon::none) return ui::sized(0, 0);
  // The captures are copies, so the painter can run long after this call has returned.
  return ui::customPaint({.painter = [icon, size, color](cairo_t* cr, ui::Size) { paintDeskIcon(cr, icon, size, color); },
                          .size = {size, size}});
}

}  // namespace plumo::desk
