// The live stroke's samples through the engine's synchronous stroke processing.
#pragma once

#include <vector>

#include "app/model/stroke_model.h"
#include "canvas/page/stroke_input.h"

namespace plumo::canvas {

// Sends x and y as 32-bit floats and t as a double, with minR before maxR on the wire; the
// returned (x, y, radius) triples become the points in order.
std::vector<app::SP> processStrokeThroughEngine(const std::vector<RawSample>& raw, double maxR, double minR);

}  // namespace plumo::canvas
