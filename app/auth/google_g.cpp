/*
 * Paints in layers on a cairo context, each fill covering what lies beneath, so the order of the
 * calls matters; save and restore keep the clip and colour from leaking to the caller.
 */
#include "app/auth/google_g.h"

namespace plumo::app {
namespace {

void setColor(cairo_t* cr, unsigned rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0);
}

void sector(cairo_t* cr, double c, double r, double start, unsigned rgb) {
  // Starting at the centre makes the closed path a pie wedge rather than a chord slice.
  cairo_move_to(cr, c, c);
  cairo_arc(cr, c, c, r, start, start + 1.5708);  // clockwise on screen: y grows downward
  cairo_close_path(cr);
  setColor(cr, rgb);
  cairo_fill(cr);
}

}  // namespace

void paintGoogleG(cairo_t* cr, double side) {
  double r = side / 2;
  double c = r;
  cairo_save(cr);
  cairo_arc(cr, c, c, r, 0, 6.283185307179586);
  cairo_clip(cr);
  // cairo_clip consumed the path, so the circle is traced again.
  cairo_arc(cr, c, c, r, 0, 6.283185307179586);
  setColor(cr, 0x4285F4);
  cairo_fill(cr);
  sector(cr, c, r, -1.0472, 0xEA4335);
  sector(cr, c, r, 0.5236, 0xFBBC05);
  sector(cr, c, r, 2.0944, 0x34A853);
  setColor(cr, 0xFFFFFF);
  cairo_arc(cr, c, c, 0.55 * r, 0, 6.283185307179586);
  cairo_fill(cr);
  cairo_rectangle(cr, c, c - 0.14 * r, side - 1 - c, 0.28 * r);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace plumo::app
