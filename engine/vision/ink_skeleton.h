// Ink of a photographed crop as centre lines: a reduced luma copy, a local-mean threshold, specks
// dropped, Zhang–Suen thinning, then a walk of the skeleton's pixel graph, simplified.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/vision/image_codec.h"

namespace plumo::vision {

struct IPoint {
  int32_t x = 0, y = 0;
  bool operator==(const IPoint&) const = default;
};
using Polyline = std::vector<IPoint>;

struct InkPolylines {
  std::vector<Polyline> polylines;  // work-picture pixels
  uint32_t work_w = 0, work_h = 0;
};

inline constexpr uint32_t kMaxTraceSide = 800;

// Never fails; a picture without ink gives no polylines.
InkPolylines extract_ink_polylines(const RgbImage& picture);

// Ramer–Douglas–Peucker on integer points; a point exactly epsilon from the chord is dropped.
Polyline simplify_polyline(const Polyline& points, float epsilon);

// A skeleton (1 for skeleton pixels) and the stages of the walk, usable alone.
struct SkeletonMask {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bits;
};

// The 8-neighbours whose byte is exactly 1, in the order NW, N, NE, W, E, SW, S, SE.
std::vector<IPoint> neighbours8(const SkeletonMask& mask, int32_t x, int32_t y);

// Unvisited undirected edges between 8-adjacent skeleton pixels: one bit per pixel and direction.
class EdgeSet {
 public:
  explicit EdgeSet(const SkeletonMask& mask);
  bool contains(IPoint a, IPoint b) const;
  void remove(IPoint a, IPoint b);
  bool empty() const { return count_ == 0; }
  // The smaller-index end of some remaining edge; only when !empty().
  IPoint any_start();

 private:
  uint32_t width_;
  std::vector<uint8_t> bits_;  // bit k: edge towards neighbour k (neighbours8 order)
  size_t count_ = 0;
  size_t cursor_ = 0;
};

Polyline trace_path(const SkeletonMask& mask, EdgeSet& edges, int32_t x, int32_t y);

// The thinned mask of a picture (steps up to thinning) and the walk of a mask, for tests.
SkeletonMask ink_mask(const RgbImage& picture);
std::vector<Polyline> trace_skeleton(const SkeletonMask& mask);

}  // namespace plumo::vision
