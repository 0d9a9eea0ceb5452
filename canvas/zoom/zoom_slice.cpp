/*
 * Computes where the magnified band lies on the page and where it goes next. The pane's height
 * alone sets the scale, and its width then decides how much of a line fits: 600 by 150 pixels
 * shows 208 units. Moves return new slices, held between the margin and the line's end and between
 * the page's top and bottom.
 */
#include "canvas/zoom/zoom_slice.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace plumo::canvas {
namespace {

// Shortest round-trip form, with ".0" on whole numbers.
std::string decimal(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// A band wider than the writable line stays at the margin; std::clamp needs its lower bound not to
// exceed the upper.
double clampX(double x, double w) {
  double maxX = kZoomLineEnd - w;
  if (!(maxX > kZoomMargin)) return kZoomMargin;
  return std::clamp(x, kZoomMargin, maxX);
}

}  // namespace

double ZoomSlice::scaleFor(ui::Size pane) const {
  return pane.height > 0 ? pane.height / kZoomSliceHeight : 1;
}

double ZoomSlice::widthFor(ui::Size pane) const { return pane.width / scaleFor(pane); }

ui::Rect ZoomSlice::rectFor(ui::Size pane) const {
  return {x, y, widthFor(pane), kZoomSliceHeight};
}

ui::Point ZoomSlice::toPage(ui::Point local, ui::Size pane) const {
  double s = scaleFor(pane);
  return {x + local.x / s, y + local.y / s};
}

// Rounds to the nearest line, so 38 gives 26 and 40 gives 52. NaN passes through std::clamp, hence
// the checks after it.
ZoomSlice ZoomSlice::movedTo(ui::Point topLeft, ui::Size pane) const {
  ZoomSlice s;
  s.x = clampX(topLeft.x, widthFor(pane));
  s.y = std::clamp(std::round(topLeft.y / kZoomRule) * kZoomRule, 0.0, kZoomLowestTop);
  if (std::isnan(s.y)) s.y = 0;
  if (std::isnan(s.x)) s.x = kZoomMargin;
  return s;
}

ZoomSlice ZoomSlice::focusedOn(ui::Point point, ui::Size pane) const {
  return movedTo({point.x - kZoomFocus * widthFor(pane), point.y}, pane);
}

ZoomSlice ZoomSlice::nearest(double y) {
  ZoomSlice s;
  s.y = std::clamp(std::floor(y / kZoomRule) * kZoomRule, 0.0, kZoomLowestTop);
  if (std::isnan(s.y)) s.y = 0;
  return s;
}

ZoomSlice ZoomSlice::lerp(const ZoomSlice& a, const ZoomSlice& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  ZoomSlice s;
  s.x = a.x + (b.x - a.x) * t;
  s.y = a.y + (b.y - a.y) * t;
  return s;
}

bool ZoomSlice::hasNextLine() const { return y + kZoomRule + kZoomSliceHeight <= kZoomPageHeight; }

ZoomAdvance ZoomSlice::nextLine() const {
  if (!hasNextLine()) return {*this, true};
  ZoomSlice s;
  s.y = y + kZoomRule;
  return {s, false};
}

// Puts the pen a quarter of the way into the band but never moves it left. With a width of 208, a
// pen at 300 gives x = 248; at 700 the line's end limits it to 536.
ZoomAdvance ZoomSlice::advancedFor(ui::Size pane, double penX) const {
  if (penX >= kZoomWrapAt) return nextLine();
  double w = widthFor(pane);
  ZoomSlice s = *this;
  double maxX = kZoomLineEnd - w;
  if (maxX > kZoomMargin) {
    double target = std::clamp(penX - kZoomFocus * w, kZoomMargin, maxX);
    if (target > x) s.x = target;
  }
  return {s, false};
}

double ZoomSlice::overshoot(ui::Point local, ui::Size pane) {
  if (!(pane.width > 0)) return 0;
  double d = local.x - pane.width / 2;
  return d > 0 ? d : 0;
}

std::string ZoomSlice::toString() const {
  return "ZoomSlice(x: " + decimal(x) + ", y: " + decimal(y) + ", rules: " + std::to_string(rules) + ")";
}

}  // namespace plumo::canvas
