// The band of a page that the zoom writing window shows magnified: it starts on a ruled line, is
// two rule spacings tall and as wide as the window's aspect allows. All of zoom writing's
// geometry: scale, mapping a window point onto the page, snapping to the ruling and the writable
// line, following the pen and wrapping to the next line. Page units throughout.
#pragma once

#include <cstddef>
#include <string>

#include "ui/geometry.h"

namespace plumo::canvas {

inline constexpr double kZoomRule = 26;
inline constexpr double kZoomSliceHeight = 52;
inline constexpr double kZoomMargin = 58;
inline constexpr double kZoomLineEnd = 744;
inline constexpr double kZoomWrapAt = 724;
inline constexpr double kZoomPageHeight = 1024;
inline constexpr double kZoomLowestTop = 972;
inline constexpr double kZoomFocus = 0.25;

struct ZoomAdvance;

struct ZoomSlice {
  double x = kZoomMargin;
  double y = 0;
  int rules = 2;

  double scaleFor(ui::Size pane) const;
  double widthFor(ui::Size pane) const;
  ui::Rect rectFor(ui::Size pane) const;
  ui::Point toPage(ui::Point local, ui::Size pane) const;
  ZoomSlice movedTo(ui::Point topLeft, ui::Size pane) const;
  ZoomSlice focusedOn(ui::Point point, ui::Size pane) const;
  static ZoomSlice nearest(double y);
  static ZoomSlice lerp(const ZoomSlice& a, const ZoomSlice& b, double t);
  bool hasNextLine() const;
  ZoomAdvance nextLine() const;
  ZoomAdvance advancedFor(ui::Size pane, double penX) const;
  static double overshoot(ui::Point local, ui::Size pane);
  std::string toString() const;

  bool sameSpot(const ZoomSlice& o) const { return x == o.x && y == o.y; }
  bool operator==(const ZoomSlice&) const = default;
};

struct ZoomAdvance {
  ZoomSlice slice;
  bool atBottom = false;
  bool operator==(const ZoomAdvance&) const = default;
};

}  // namespace plumo::canvas

template <>
struct std::hash<plumo::canvas::ZoomSlice> {
  size_t operator()(const plumo::canvas::ZoomSlice& s) const noexcept {
    size_t h = std::hash<double>{}(s.x);
    h = h * 31 + std::hash<double>{}(s.y);
    return h * 31 + std::hash<int>{}(s.rules);
  }
};
