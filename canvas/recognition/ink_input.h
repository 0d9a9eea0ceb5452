// The point stream every engine model takes: x, minus y (the models' y axis points up) and the
// distance travelled along the ink so far, with the number of points of each stroke.
#pragma once

#include <cstdint>
#include <vector>

#include "app/model/stroke_model.h"
#include "engine/bridge/records.h"

namespace plumo::canvas {

struct InkSegment;

struct InkSampleXYT {
  double x = 0, y = 0, t = 0;
};

struct InkInput {
  std::vector<InkSampleXYT> samples;
  std::vector<uint32_t> strokeLengths;

  bool empty() const { return samples.empty(); }
  std::vector<bridge::InkPoint> points() const;
};

InkInput inkInputForIndices(const std::vector<int>& indices, const app::StrokeList& strokes);
InkInput inkInputFor(const InkSegment& segment, const app::StrokeList& strokes);
// Whether inkInputFor(segment, strokes) has a point, without building it.
bool hasInk(const InkSegment& segment, const app::StrokeList& strokes);
// The strokes at `indices` grouped into words, left to right; each word's strokes in the order
// they were written, as the readers learnt letters (a "d" read bowl-then-stem differs from
// stem-then-bowl). Strokes without a box take no part.
std::vector<std::vector<int>> wordStrokes(const std::vector<int>& indices, const app::StrokeList& strokes);

}  // namespace plumo::canvas
