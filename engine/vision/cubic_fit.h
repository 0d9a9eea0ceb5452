// Skeleton polylines to chains of cubic Bézier segments: a recursive least-squares fit with a fixed
// pixel tolerance, a few Newton passes on the parameters, a split at the worst point.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "engine/vision/homography.h"
#include "engine/vision/ink_skeleton.h"

namespace plumo::vision {

struct Cubic {
  Point2f p0, p1, p2, p3;
};
using CubicStroke = std::vector<Cubic>;
using PointMapping = std::function<Point2f(Point2f)>;

inline constexpr float kFitTolerance = 2.25f;   // squared pixels
inline constexpr float kRefineLimit = 9.0f;     // squared pixels

// One stroke per polyline of at least 2 points, every control point carried through `map`.
std::vector<CubicStroke> polylines_to_cubic_strokes(const std::vector<Polyline>& polylines, const PointMapping& map);

void fit_cubics(const std::vector<Point2f>& points, Point2f t1, Point2f t2, std::vector<Cubic>& out);
Cubic generate_bezier(const std::vector<Point2f>& points, const std::vector<float>& u, Point2f t1, Point2f t2);
float newton_step(const Cubic& c, Point2f p, float u);
std::vector<float> reparameterize(const std::vector<Point2f>& points, const std::vector<float>& u, const Cubic& c);
Point2f bezier_at(const Cubic& c, float u);

}  // namespace plumo::vision
