// Outlines every stored recognition of a page with what was read there, plus a footer naming the
// recogniser set; and the compound painter that stacks a page's overlays.
#pragma once

#include <cairo.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/bridge/records.h"

namespace plumo::canvas {

// Paints into an area of the given size.
using OverlayPainter = std::function<void(cairo_t* cr, double width, double height)>;

inline constexpr uint32_t kReadNothingColor = 0xFFC77A0A;
inline constexpr uint32_t kMathColor = 0xFF7A4FD0;
inline constexpr uint32_t kTextColor = 0xFF0E8C86;

struct RecognitionDebugPainter {
  const std::vector<bridge::RecognitionDto>* rows = nullptr;  // compared by identity
  double scale = 1;
  std::optional<std::string> label;

  void paint(cairo_t* cr, double width, double height) const;
  bool shouldRepaint(const RecognitionDebugPainter& previous) const;
};

uint32_t rowColor(const bridge::RecognitionDto& row);
// What the box is labelled with: line breaks become blanks; blank text reads "(read nothing)".
std::string rowText(const bridge::RecognitionDto& row);
// "recognised by <label> · <n> segment(s)".
std::string debugFooter(const std::string& label, size_t rows);

// Where a row's label goes: below the box, or above it when it would pass the bottom, clamped.
double labelTop(double boxTop, double boxBottom, double textHeight, double areaHeight);
// Label width limit: box width + 80, at least 80 and at most the area's width.
double labelMaxWidth(double boxWidth, double areaWidth);

// Paints each painter in order on the same area.
OverlayPainter compoundPainter(std::vector<OverlayPainter> painters);

}  // namespace plumo::canvas
