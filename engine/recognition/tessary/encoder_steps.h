// Internal steps of the stroke feature encoder that are worth pinning on their own.
#pragma once

#include "engine/recognition/tessary/encoder.h"

namespace plumo::tessary {

// One normalised stroke resampled at the even arc-length step (or at max_points even positions).
Stroke resample_stroke(const Stroke& s, const EncoderParams& p);

}  // namespace plumo::tessary
