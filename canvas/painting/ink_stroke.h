// The closed outline of a stroke's ink: a ribbon whose half-width follows each point's radius,
// thins with speed and tapers at both ends, or a round dot for one point. The vector form of the
// ink, filled when no ink program is at hand and traced by the PDF export.
#pragma once

#include <cairo.h>

#include <optional>
#include <utility>
#include <vector>

#include "app/model/stroke_model.h"

namespace plumo::canvas {

struct Vec2 {
  double x = 0;
  double y = 0;
};

struct InkDot {
  Vec2 centre;
  double radius = 0;
};

struct InkOutline {
  std::optional<InkDot> dot;
  std::vector<Vec2> outline;  // left side first to last, then right side last to first
};

inline constexpr double kDotFloor = 0.4;
inline constexpr double kWidthFloor = 0.35;

// Points over which each end tapers, for a stroke of n points.
int inkTaperLength(int n);

InkOutline buildInkStrokeOutline(const std::vector<app::SP>& points, double scale);

// Appends the stroke's closed path to the current path of `cr`.
void buildInkStrokePath(cairo_t* cr, const std::vector<app::SP>& points, double scale);

Vec2 startOfSmoothedOutline(const std::vector<Vec2>& outline);
// (control, end) quadratic segments of the smoothed closed curve.
std::vector<std::pair<Vec2, Vec2>> smoothedOutlineCurves(const std::vector<Vec2>& outline);

}  // namespace plumo::canvas
