#include "canvas/page/page_shadow.h"

#include <cmath>

namespace plumo::canvas {
namespace {

constexpr ui::Color kShadow = 0x1A213148;
constexpr double kOffsetY = 3;
constexpr double kSpread = -2;
// A blur radius of 6 as a Gaussian's sigma (radius x 1/sqrt(3) + 0.5).
const double kSigma = 6 * 0.57735 + 0.5;

// The Gaussian's edge profile sampled into gradient stops, from 3 sigma inside the edge (full
// colour) to 3 sigma outside (none).
void addEdgeStops(cairo_pattern_t* p) {
  for (int i = 0; i <= 12; ++i) {
    double t = i / 12.0;               // 0 inside .. 1 outside
    double x = (t - 0.5) * 6 / std::sqrt(2.0);  // distance past the edge in sigma / sqrt 2
    double a = kShadow.a() * 0.5 * std::erfc(x);
    cairo_pattern_add_color_stop_rgba(p, t, kShadow.r(), kShadow.g(), kShadow.b(), a);
  }
}

void fillWith(cairo_t* cr, cairo_pattern_t* p, double x, double y, double w, double h) {
  if (w <= 0 || h <= 0) {
    cairo_pattern_destroy(p);
    return;
  }
  addEdgeStops(p);
  cairo_set_source(cr, p);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
}

}  // namespace

void paintPageShadow(cairo_t* cr, const ui::Rect& page) {
  double r = 3 * kSigma;
  // The page's rectangle grown by the (negative) spread and moved by the offset.
  double l = page.x - kSpread, t = page.y + kOffsetY - kSpread;
  double rt = page.right() + kSpread, b = page.bottom() + kOffsetY + kSpread;
  double il = l + r, it = t + r, ir = rt - r, ib = b - r;  // inner corners of the gradient band
  if (ir <= il || ib <= it) return;  // a page this small shows no shadow
  // The band's inside lies under the page, which covers it: only the band is painted.
  cairo_save(cr);
  fillWith(cr, cairo_pattern_create_linear(0, it, 0, t - r), il, t - r, ir - il, 2 * r);       // top
  fillWith(cr, cairo_pattern_create_linear(0, ib, 0, b + r), il, ib, ir - il, 2 * r);          // bottom
  fillWith(cr, cairo_pattern_create_linear(il, 0, l - r, 0), l - r, it, 2 * r, ib - it);       // left
  fillWith(cr, cairo_pattern_create_linear(ir, 0, rt + r, 0), ir, it, 2 * r, ib - it);         // right
  const double corners[4][2] = {{il, it}, {ir, it}, {il, ib}, {ir, ib}};
  for (const auto& c : corners) {
    double x = c[0] < (il + ir) / 2 ? c[0] - 2 * r : c[0];
    double y = c[1] < (it + ib) / 2 ? c[1] - 2 * r : c[1];
    fillWith(cr, cairo_pattern_create_radial(c[0], c[1], 0, c[0], c[1], 2 * r), x, y, 2 * r, 2 * r);
  }
  cairo_restore(cr);
}

}  // namespace plumo::canvas
