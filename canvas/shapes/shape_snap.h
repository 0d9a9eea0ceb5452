// Shape snapping of a finished stroke: a large enough stroke recognised as a line, a circle or a
// rectangle is replaced by clean points of that shape, all at the drawn points' median width.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/model/stroke_model.h"
#include "canvas/shapes/dollar_one.h"

namespace plumo::canvas {

using ShapeRecognise = std::function<std::optional<ShapeMatch>(const std::vector<ShapePoint>&)>;

inline constexpr double kSnapRulePitch = 26;
inline constexpr double kPageSnapScore = 0.75;

// Tall (1.6 ruled lines) or wide (3 ruled lines) strokes of more than 7 points.
bool looksDeliberateShape(const std::vector<app::SP>& points);

// None when the stroke keeps its own points. `recognise` defaults to the standard $1 templates.
std::optional<std::vector<app::SP>> snapShape(const std::vector<app::SP>& points, double minScore = 0.6,
                                              const ShapeRecognise& recognise = {});
std::optional<std::vector<app::SP>> snapOnPage(const std::vector<app::SP>& points);

// Building blocks, exposed for tests.
std::vector<ShapePoint> resampleForSnap(const std::vector<ShapePoint>& points);
double medianWidth(const std::vector<app::SP>& points);
std::vector<app::SP> linePoints(ShapePoint start, ShapePoint end, double w);
std::vector<app::SP> circlePoints(ShapePoint centre, double radius, double w);
std::vector<app::SP> rectPoints(double left, double top, double width, double height, double w);

}  // namespace plumo::canvas
