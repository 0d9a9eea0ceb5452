// Internal: 3x3 stride-1 convolution by Winograd's method, done as one GEMM per tile element over all
// tiles. F(4x4, 3x3) (a 6x6 input tile per 4x4 outputs, 2.25 multiplies per output and channel pair
// instead of 9) while its error stays well inside float tolerances, up to kWinograd4Channels input
// channels; F(2x2, 3x3) (4x4 tiles, 4 multiplies; transforms of 0, ±1 and ±1/2, within a few ulps
// of the direct sum) beyond, where F(4x4)'s error grows with the sum's length.
#pragma once

#include <cstdint>

namespace plumo::onnx::detail {

struct WinogradShape {
  int64_t channels, height, width;  // input plane
  int64_t filters;                  // output channels
  int64_t padTop, padLeft;          // leading pads; trailing pads follow from the output size
  int64_t outHeight, outWidth;
};

constexpr int64_t kWinograd4Channels = 64;

// Whether the Winograd path pays off for this shape (enough channels and tiles).
bool winogradSuits(const WinogradShape& s);

// The number of transformed-filter planes for this many input channels: 36 for F(4x4), 16 for F(2x2).
int64_t winogradPlanes(int64_t channels);

// The transformed filters u[planes][filters][channels] of w[filters][channels][3][3]; a plan does this once.
void winogradFilters(const float* w, int64_t filters, int64_t channels, float* u);

// What the output transform does besides adding the bias (which may be null).
struct WinogradOutput {
  const float* bias = nullptr;
  bool relu = false;
  bool pool = false;  // 2x2 stride-2 max pooling, y is [filters][outHeight / 2][outWidth / 2]
};

// y[filters][outHeight][outWidth] = conv(x[channels][height][width], w) + bias, from u = winogradFilters(w).
void winogradConv3x3(const WinogradShape& s, const float* x, const float* u, const WinogradOutput& o, float* y);

}  // namespace plumo::onnx::detail
