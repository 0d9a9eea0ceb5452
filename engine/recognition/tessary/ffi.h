/* The stroke feature encoder as plain C functions exported by Corvisk.so. */
#ifndef PLUMO_TESSARY_FFI_H
#define PLUMO_TESSARY_FFI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 40 bytes on 64-bit Linux: four doubles, a uint32_t and 4 bytes of alignment fill. */
typedef struct TessaryParams {
  double resample_step;
  double fit_tolerance;
  double max_arm_ratio;
  double max_time_coeff;
  uint32_t max_points;
} TessaryParams;

TessaryParams tessary_default_params(void);

/* Doubles per output row. */
int32_t tessary_feature_dim(void);

/* `points` holds x, y, t for every point of every stroke, strokes one after another;
   `stroke_lens` one point count per stroke. Returns the row count R when R <= out_rows (rows
   written to `out`), -R when the buffer is too small (nothing written), -1 for invalid arguments. */
int32_t tessary_encode(const double* points, const uint32_t* stroke_lens, uint32_t n_strokes, double* out,
                       uint32_t out_rows, TessaryParams params);

#ifdef __cplusplus
}
#endif

#endif
