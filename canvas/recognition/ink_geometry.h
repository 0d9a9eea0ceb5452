// Geometry of ink in page units (y downwards, rules every 26 units): stroke boxes widened by each
// point's width value, and the grouping of a page's strokes into clusters, ruled-line bands and
// words. Pure functions over the hub's stroke values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/model/stroke_model.h"

namespace plumo::canvas {

inline constexpr double kRulePitch = 26.0;

struct InkBox {
  double x = 0, y = 0, w = 0, h = 0;

  double right() const { return x + w; }
  double bottom() const { return y + h; }
  // A new box holding both; this one is not changed.
  InkBox expand(const InkBox& other) const;
  // "InkBox(10.0, 20.5, 30.0x12.3)"
  std::string toString() const;
  bool operator==(const InkBox&) const = default;
};

struct InkCluster {
  InkBox box;
  std::vector<int> strokeIndices;  // positions in the page's stroke list
  std::vector<int> strokeIds;      // stored ids of those strokes that have one, same order
  int strokeCount() const { return static_cast<int>(strokeIndices.size()); }
};

// None for a stroke without points, or one whose points are not all finite numbers.
std::optional<InkBox> strokeBox(const app::CommittedStroke& stroke);
double strokeLength(const app::CommittedStroke& stroke);
std::optional<InkBox> unionBox(const std::vector<InkBox>& boxes);
InkBox expand(const InkBox& a, const InkBox& b);

// Sorted by top, then left. Eraser strokes and strokes without a box take no part.
std::vector<InkCluster> clusterStrokes(const app::StrokeList& strokes);
// The cluster itself, or one cluster per ruled-line band when it is taller than 1.8 pitches.
std::vector<InkCluster> splitByRuleBand(const InkCluster& cluster, const app::StrokeList& strokes);
// Words of a line of boxes, left to right, split where the gaps widen past the line's letter
// spacing; each group holds positions into `boxes`.
std::vector<std::vector<int>> wordGroups(const std::vector<InkBox>& boxes);

// Stored ids of the strokes at `indices` that have one, in that order.
std::vector<int> idsOf(const std::vector<int>& indices, const app::StrokeList& strokes);

}  // namespace plumo::canvas
