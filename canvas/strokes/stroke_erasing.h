// The eraser cuts covered points out of strokes; the uncovered stretches survive as new strokes
// with tapered cut ends. Pure functions: the inputs are never changed.
#pragma once

#include <vector>

#include "app/model/stroke_model.h"

namespace plumo::canvas {

using app::SP;
using app::StrokeList;
using app::StrokeRef;

struct ErasedPage {
  std::vector<int> changed;  // ascending indices of the strokes the eraser touched
  StrokeList pieces;         // their surviving pieces, stroke after stroke
};

// The stroke itself (same object) when the eraser misses it, else its surviving pieces.
StrokeList eraseFromStroke(const StrokeRef& stroke, const std::vector<SP>& eraserPath);
ErasedPage eraseFromPage(const StrokeList& strokes, const std::vector<SP>& eraserPath);

}  // namespace plumo::canvas
