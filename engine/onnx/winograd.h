// Internal: 3x3 stride-1 convolution by Winograd's F(2x2, 3x3): each 2x2 block of outputs comes from a
// 4x4 input tile with 16 multiplies per channel pair instead of 36, done as 16 GEMMs over all tiles.
// The transforms use only 0, ±1 and ±1/2, so results stay within a few ulps of the direct sum.
#pragma once

#include <cstdint>

namespace plumo::onnx::detail {

struct WinogradShape {
  int64_t channels, height, width;  // input plane
  int64_t filters;                  // output channels
  int64_t padTop, padLeft;          // leading pads; trailing pads follow from the output size
  int64_t outHeight, outWidth;
};

// Whether the Winograd path pays off for this shape (enough channels and tiles).
bool winogradSuits(const WinogradShape& s);

// The transformed filters u[16][filters][channels] of w[filters][channels][3][3]; a plan does this once.
void winogradFilters(const float* w, int64_t filters, int64_t channels, float* u);

// What the output transform does besides adding the bias (which may be null).
struct WinogradOutput {
  const float* bias = nullptr;
  bool relu = false;
  bool pool = false;  // 2x2 stride-2 max pooling: one value per tile, y is [filters][outHeight / 2][outWidth / 2]
};

// y[filters][outHeight][outWidth] = conv(x[channels][height][width], w) + bias, from u = winogradFilters(w).
void winogradConv3x3(const WinogradShape& s, const float* x, const float* u, const WinogradOutput& o, float* y);

}  // namespace plumo::onnx::detail
