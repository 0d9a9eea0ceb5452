// C interface of the stroke feature encoder. Stateless; writes only the first R rows of `out`.
#include "engine/recognition/tessary/ffi.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "engine/recognition/tessary/encoder.h"

static_assert(sizeof(TessaryParams) == 40 && alignof(TessaryParams) == 8);
static_assert(offsetof(TessaryParams, max_points) == 32);

extern "C" {

TessaryParams tessary_default_params(void) {
  plumo::tessary::EncoderParams d;
  return TessaryParams{d.resample_step, d.fit_tolerance, d.max_arm_ratio, d.max_time_coeff, d.max_points};
}

int32_t tessary_feature_dim(void) { return static_cast<int32_t>(plumo::tessary::kFeatureDim); }

int32_t tessary_encode(const double* points, const uint32_t* stroke_lens, uint32_t n_strokes, double* out,
                       uint32_t out_rows, TessaryParams params) {
  if (stroke_lens == nullptr) return -1;
  if (out == nullptr && out_rows != 0) return -1;
  uint64_t total = 0;
  for (uint32_t i = 0; i < n_strokes; ++i) total += stroke_lens[i];
  if (total > 0 && points == nullptr) return -1;

  plumo::tessary::EncoderParams p;
  p.resample_step = params.resample_step;
  p.fit_tolerance = params.fit_tolerance;
  p.max_arm_ratio = params.max_arm_ratio;
  p.max_time_coeff = params.max_time_coeff;
  p.max_points = params.max_points;

  try {
    std::vector<plumo::tessary::Stroke> strokes(n_strokes);
    const double* at = points;
    for (uint32_t i = 0; i < n_strokes; ++i) {
      strokes[i].resize(stroke_lens[i]);
      for (auto& q : strokes[i]) {
        q = {at[0], at[1], at[2]};
        at += 3;
      }
    }
    plumo::tessary::FeatureRows rows = plumo::tessary::encode_strokes(strokes, p);
    // The result is an int32: a count beyond its range is reported as the largest one, never written.
    constexpr size_t kMaxRows = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (rows.rows > kMaxRows) return -static_cast<int32_t>(kMaxRows);
    if (rows.rows > out_rows) return -static_cast<int32_t>(rows.rows);
    if (rows.rows > 0) std::memcpy(out, rows.values.data(), rows.values.size() * sizeof(double));
    return static_cast<int32_t>(rows.rows);
  } catch (const std::bad_alloc&) {
    // Only reachable with parameters outside the contract (e.g. a huge max_points); touch nothing.
    return -1;
  }
}

}  // extern "C"
