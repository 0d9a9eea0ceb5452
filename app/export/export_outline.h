// The vector outline of one stroke's ink as the PDF export traces it: a dot, or a closed curve
// of quadratic segments, or (when there is no curve) a polygon. The canvas builds it; the
// composition root installs that builder as the hub's `outlineForExport` hook.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/model/stroke_model.h"

namespace plumo::app {

struct OutlinePoint {
  double x = 0;
  double y = 0;
};

struct ExportOutline {
  struct Dot {
    OutlinePoint centre;
    double radius = 0;
  };
  std::optional<Dot> dot;
  std::vector<OutlinePoint> polygon;
  OutlinePoint start;                                       // where `curves` begin
  std::vector<std::pair<OutlinePoint, OutlinePoint>> curves;  // (control, end) quadratic segments
};

using StrokeOutliner = std::function<ExportOutline(const std::vector<SP>& points)>;

}  // namespace plumo::app
