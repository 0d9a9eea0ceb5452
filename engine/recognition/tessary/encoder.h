// Tessary stroke feature encoder: one handwritten sample (strokes of timed points) becomes rows of
// 10 features, one row per cubic Bezier piece, strokes in input order, pieces along each stroke.
// Pure computation: no state between calls, no errors; safe to call from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plumo::tessary {

inline constexpr size_t kFeatureDim = 10;

struct Point {
  double x = 0, y = 0, t = 0;
};
using Stroke = std::vector<Point>;

struct EncoderParams {
  double resample_step = 0.05;   // normalised arc length between resampled points
  double fit_tolerance = 0.01;   // largest allowed distance of a resampled point from its piece
  double max_arm_ratio = 20.0;   // upper bound of features 2 and 3
  double max_time_coeff = 20.0;  // features 6 to 8 are clamped to +-this
  uint32_t max_points = 20000;   // most resampled points per stroke
  double epsilon = 1e-8;         // degeneracy threshold for extents, durations, chords
  uint32_t min_split_span = 2;   // intervals a candidate must span before a failed fit may end it
};

struct FeatureRows {
  std::vector<double> values;  // rows * kFeatureDim, row after row
  size_t rows = 0;
};

FeatureRows encode_strokes(const std::vector<Stroke>& strokes, const EncoderParams& params);

}  // namespace plumo::tessary
