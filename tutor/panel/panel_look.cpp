/*
 * Derives the panel's colours from the palette and draws its icons with cairo. The surface is
 * composited first, and the raised and question fills are laid over that result, so a change to
 * glass or paper carries through to them. Icons are described in fractions of their side and
 * scaled as they are drawn, which lets one description serve any size. tapTarget wraps finished
 * content with the gesture, cursor, semantics and optional tooltip that make it a control.
 */
#include "tutor/panel/panel_look.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/input.h"
#include "ui/layout.h"
#include "ui/strokes.h"
#include "ui/tooltip.h"

namespace plumo::tutor {

// Channels are not premultiplied, so each is weighted by its alpha and divided by the combined
// alpha. For 0x80FFFFFF over 0xFF000000 the combined alpha is 1 and each channel comes to 128,
// giving 0xFF808080.
ui::Color colorOver(ui::Color top, ui::Color bottom) {
  const double ta = top.a(), ba = bottom.a();
  const double a = ta + ba * (1 - ta);
  // Two fully transparent colours would otherwise divide by zero in mix.
  if (a <= 0) return 0;
  auto mix = [&](double t, double b) { return (t * ta + b * ba * (1 - ta)) / a; };
  // The clamp keeps a rounding excess from spilling into the neighbouring channel when the bytes
  // are packed.
  auto byte = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return (byte(a) << 24) | (byte(mix(top.r(), bottom.r())) << 16) | (byte(mix(top.g(), bottom.g())) << 8) |
         byte(mix(top.b(), bottom.b()));
}

// Undoes the sRGB curve before weighting, since the weights apply to linear light; they add up to
// 1, so white gives 1. A grey of 0.5 gives about 0.21, not 0.5. Alpha is ignored, so a translucent
// colour should be composited first.
double luminance(ui::Color c) {
  auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.r()) + 0.7152 * linear(c.g()) + 0.0722 * linear(c.b());
}

ui::Color panelSurface(const app::MockPalette& p) { return colorOver(p.glass, p.paper); }
ui::Color panelRaisedFill(const app::MockPalette& p) { return colorOver(p.wash, panelSurface(p)); }
// Pure red has luminance 0.21 and gets white; pure green has 0.72 and gets the brown.
ui::Color onAccent(const app::MockPalette& p) { return luminance(p.accent) > 0.55 ? 0xFF2A1E06 : 0xFFFFFFFF; }
ui::Color myQuestionBubbleFill(const app::MockPalette& p) {
  return colorOver(p.accent.withOpacity(0.18), panelSurface(p));
}
// Opacity is applied after compositing, so it acts on the mixed colour and not on the glass alone.
ui::Color subtitlePillFill(const app::MockPalette& p) { return colorOver(p.glass, p.paper).withOpacity(0.85); }

ui::El tapTarget(std::string role, std::string label, std::function<void()> onTap, ui::El child,
                 std::string tip) {
  ui::GestureProps g;
  g.behavior = ui::HitBehavior::opaque;
  // With no onTap the gesture handler stays unset; otherwise the tap position is dropped, as
  // callers need only the event.
  if (onTap) g.onTap = [onTap = std::move(onTap)](ui::Point) { onTap(); };
  ui::BoxProps b;
  b.semanticRole = std::move(role);
  b.semanticLabel = std::move(label);
  b.child = std::move(child);
  g.child = ui::box(std::move(b));
  ui::El out = ui::mouseRegion({.cursor = "pointer", .child = ui::gestures(std::move(g))});
  return tip.empty() ? out : ui::tooltip(std::move(tip), std::move(out));
}

ui::TextStyle panelStyle(double size, int weight, ui::Color color, double lineHeight, double letterSpacing) {
  ui::TextStyle s;
  s.size = size;
  s.weight = weight;
  s.color = color;
  s.lineHeight = lineHeight;
  s.letterSpacing = letterSpacing;
  return s;
}

void paintPanelIcon(cairo_t* cr, PanelIcon icon, double w, ui::Color color) {
  constexpr double pi = std::numbers::pi;
  cairo_save(cr);
  // The pen is a tenth of the side but at least 1.3, so icons under 13 px keep a visible stroke:
  // at 12 px it is 1.3 rather than 1.2.
  ui::strokes::pen(cr, color, std::max(1.3, w / 10));
  auto line = [&](double x0, double y0, double x1, double y1) { ui::strokes::line(cr, x0 * w, y0 * w, x1 * w, y1 * w); };
  auto arc = [&](double cx, double cy, double r, double a0, double a1) {
    ui::strokes::arc(cr, cx * w, cy * w, r * w, a0, a1);
  };
  auto rect = [&](double x, double y, double rw, double rh, double r = 0.06) {
    ui::roundedRectPath(cr, {x * w, y * w, rw * w, rh * w}, r * w);
  };
  auto handset = [&] {
    // A receiver: two ear pieces joined by a curved grip.
    cairo_new_sub_path(cr);
    // Angles grow clockwise because y points down, so this arc passes over the top of the icon,
    // highest at 0.62 - 0.34 = 0.28.
    cairo_arc(cr, 0.5 * w, 0.62 * w, 0.34 * w, 1.15 * pi, 1.85 * pi);
    rect(0.12, 0.5, 0.18, 0.16, 0.05);
    rect(0.7, 0.5, 0.18, 0.16, 0.05);
  };
  auto microphone = [&] {
    rect(0.38, 0.12, 0.24, 0.46, 0.12);
    // The lower half circle under the capsule; its lowest point, 0.45 + 0.22 = 0.67, is where the
    // stem begins.
    arc(0.5, 0.45, 0.22, 0, pi);
    line(0.5, 0.67, 0.5, 0.86);
    line(0.36, 0.86, 0.64, 0.86);
  };
  switch (icon) {
    case PanelIcon::call:
      handset();
      break;
    case PanelIcon::endCall:
      // The same handset turned half round about the icon's centre. The restore brings back the
      // untransformed coordinates but leaves the path, whose points were already placed, for the
      // stroke at the end.
      cairo_save(cr);
      cairo_translate(cr, 0.5 * w, 0.5 * w);
      cairo_rotate(cr, pi);
      cairo_translate(cr, -0.5 * w, -0.5 * w);
      handset();
      cairo_restore(cr);
      break;
    case PanelIcon::mic:
      microphone();
      break;
    case PanelIcon::micOff:
      microphone();
      line(0.18, 0.16, 0.82, 0.86);
      break;
    case PanelIcon::camera:
      rect(0.12, 0.3, 0.76, 0.52, 0.08);
      line(0.36, 0.3, 0.42, 0.2);
      line(0.42, 0.2, 0.58, 0.2);
      line(0.58, 0.2, 0.64, 0.3);
      arc(0.5, 0.56, 0.15, 0, 2 * pi);
      break;
    case PanelIcon::keyboard:
      rect(0.1, 0.28, 0.8, 0.46, 0.08);
      // Each key is a line a mere thousandth of the side long, so its visible size comes from the
      // pen, not from its length.
      for (double x : {0.26, 0.42, 0.58, 0.74}) line(x, 0.42, x + 0.001, 0.42);
      line(0.3, 0.6, 0.7, 0.6);
      break;
    case PanelIcon::send:
      cairo_move_to(cr, 0.14 * w, 0.2 * w);
      cairo_line_to(cr, 0.86 * w, 0.5 * w);
      cairo_line_to(cr, 0.14 * w, 0.8 * w);
      cairo_line_to(cr, 0.26 * w, 0.5 * w);
      cairo_close_path(cr);
      line(0.26, 0.5, 0.55, 0.5);
      break;
    case PanelIcon::hide:
      line(0.25, 0.4, 0.5, 0.65);
      line(0.5, 0.65, 0.75, 0.4);
      break;
    case PanelIcon::close:
      line(0.28, 0.28, 0.72, 0.72);
      line(0.72, 0.28, 0.28, 0.72);
      break;
    case PanelIcon::notes:
    case PanelIcon::notesOff:
      rect(0.18, 0.14, 0.64, 0.72, 0.08);
      line(0.32, 0.36, 0.68, 0.36);
      line(0.32, 0.52, 0.68, 0.52);
      line(0.32, 0.68, 0.54, 0.68);
      if (icon == PanelIcon::notesOff) line(0.1, 0.1, 0.9, 0.9);
      break;
    case PanelIcon::caption:
      rect(0.1, 0.24, 0.8, 0.52, 0.1);
      line(0.24, 0.46, 0.5, 0.46);
      line(0.58, 0.46, 0.76, 0.46);
      line(0.24, 0.6, 0.4, 0.6);
      line(0.48, 0.6, 0.76, 0.6);
      break;
    case PanelIcon::sparkle:
      // A four-pointed star, filled.
      cairo_move_to(cr, 0.5 * w, 0.05 * w);
      cairo_curve_to(cr, 0.56 * w, 0.38 * w, 0.62 * w, 0.44 * w, 0.95 * w, 0.5 * w);
      cairo_curve_to(cr, 0.62 * w, 0.56 * w, 0.56 * w, 0.62 * w, 0.5 * w, 0.95 * w);
      cairo_curve_to(cr, 0.44 * w, 0.62 * w, 0.38 * w, 0.56 * w, 0.05 * w, 0.5 * w);
      cairo_curve_to(cr, 0.38 * w, 0.44 * w, 0.44 * w, 0.38 * w, 0.5 * w, 0.05 * w);
      cairo_fill(cr);
      break;
    case PanelIcon::arrowForward:
      line(0.18, 0.5, 0.82, 0.5);
      line(0.56, 0.24, 0.82, 0.5);
      line(0.82, 0.5, 0.56, 0.76);
      break;
    case PanelIcon::soundWaves:
      // Each h is lengthened by 0.08 at both ends: h = 0.2 runs from 0.32 to 0.68.
      for (auto [x, h] : {std::pair{0.2, 0.2}, {0.4, 0.5}, {0.6, 0.34}, {0.8, 0.14}}) line(x, 0.5 - h / 2 - 0.08, x, 0.5 + h / 2 + 0.08);
      break;
    case PanelIcon::textLines:
      line(0.16, 0.3, 0.84, 0.3);
      line(0.16, 0.5, 0.84, 0.5);
      line(0.16, 0.7, 0.6, 0.7);
      break;
    // The same downward chevron as hide; collapse is its mirror image about the middle height.
    case PanelIcon::expand:
      line(0.25, 0.4, 0.5, 0.65);
      line(0.5, 0.65, 0.75, 0.4);
      break;
    case PanelIcon::collapse:
      line(0.25, 0.6, 0.5, 0.35);
      line(0.5, 0.35, 0.75, 0.6);
      break;
  }
  // Strokes whatever path the chosen case left behind. The sparkle's cairo_fill has already
  // cleared its path, so it gains no outline here.
  cairo_stroke(cr);
  cairo_restore(cr);
}

ui::El panelIcon(PanelIcon icon, double size, ui::Color color) {
  ui::CustomPaintProps p;
  // The painter captures by value because it runs after this function has returned. It can ignore
  // the size it is given, since the sized box fixes the same side.
  p.painter = [icon, size, color](cairo_t* cr, ui::Size) { paintPanelIcon(cr, icon, size, color); };
  return ui::sized(size, size, ui::customPaint(std::move(p)));
}

}  // namespace plumo::tutor
