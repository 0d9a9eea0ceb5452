// The recognisers' ink: points of all strokes one after another and each stroke's point count.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/bridge/records.h"
#include "engine/recognition/tessary/encoder.h"
#include "engine/vision/ink_raster.h"

namespace plumo::recognition {

uint64_t strokeLensSum(const std::vector<uint32_t>& strokeLens);

// "stroke_lens sum to N but M points were given" unless the lengths cover exactly the points
// (or, when `allowUnused`, no more than the points: the rest is ignored).
std::optional<std::string> checkStrokeLens(const std::vector<bridge::InkPoint>& points,
                                           const std::vector<uint32_t>& strokeLens, bool allowUnused);

// Both split the points by `strokeLens`, which must have passed checkStrokeLens.
std::vector<tessary::Stroke> featureStrokes(const std::vector<bridge::InkPoint>& points,
                                            const std::vector<uint32_t>& strokeLens);
std::vector<vision::RasterStroke> rasterStrokes(const std::vector<bridge::InkPoint>& points,
                                                const std::vector<uint32_t>& strokeLens);

// The picture the image models take is drawn on canvases of twice its sides; a model asking for
// more than this per side is refused rather than trusted with gigabytes of canvas.
inline constexpr int64_t kMaxImageSide = 4096;
inline bool imageSideFits(int64_t side) { return side >= 1 && side <= kMaxImageSide; }

// Milliseconds with fractions between two readings of the monotonic clock.
double elapsedMs(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

}  // namespace plumo::recognition
