/*
 * Checks ink given as one flat point list plus per-stroke counts, and cuts it into the nested
 * stroke types that the feature encoder and the rasteriser take. checkStrokeLens has to accept the
 * counts first, because the split walks the points by those counts alone and tests no bound
 * itself. Nothing is kept between calls.
 */
#include "engine/recognition/ink_input.h"

namespace plumo::recognition {

uint64_t strokeLensSum(const std::vector<uint32_t>& strokeLens) {
  // Summed in 64 bits: two counts of 4294967295 would wrap in 32 bits and give a wrong total to
  // compare with the points.
  uint64_t total = 0;
  for (uint32_t n : strokeLens) total += n;
  return total;
}

std::optional<std::string> checkStrokeLens(const std::vector<bridge::InkPoint>& points,
                                           const std::vector<uint32_t>& strokeLens, bool allowUnused) {
  const uint64_t total = strokeLensSum(strokeLens);
  // Counts {3, 2} accept 5 points; 6 points pass under allowUnused alone, and 4 are refused either
  // way.
  if (total == points.size() || (allowUnused && total < points.size())) return std::nullopt;
  return "stroke_lens sum to " + std::to_string(total) + " but " + std::to_string(points.size()) +
         " points were given";
}

namespace {

template <class Stroke, class Make>
std::vector<Stroke> split(const std::vector<bridge::InkPoint>& points, const std::vector<uint32_t>& strokeLens,
                          Make make) {
  std::vector<Stroke> strokes;
  strokes.reserve(strokeLens.size());
  size_t next = 0;
  for (uint32_t n : strokeLens) {
    // A count of 0 still adds an empty stroke, so the result has one entry per count and stroke
    // indices stay aligned.
    Stroke& s = strokes.emplace_back();
    s.reserve(n);
    for (uint32_t i = 0; i < n; ++i, ++next) {
      const bridge::InkPoint& p = points[next];
      s.push_back(make(p));
    }
  }
  return strokes;
}

}  // namespace

std::vector<tessary::Stroke> featureStrokes(const std::vector<bridge::InkPoint>& points,
                                            const std::vector<uint32_t>& strokeLens) {
  return split<tessary::Stroke>(points, strokeLens, [](const bridge::InkPoint& p) {
    return tessary::Point{p.x, p.y, p.t};
  });
}

std::vector<vision::RasterStroke> rasterStrokes(const std::vector<bridge::InkPoint>& points,
                                                const std::vector<uint32_t>& strokeLens) {
  return split<vision::RasterStroke>(points, strokeLens, [](const bridge::InkPoint& p) {
    return vision::RasterPoint{p.x, p.y, p.t};
  });
}

double elapsedMs(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace plumo::recognition
