// Internal: the scalar activations shared by the elementwise and recurrent kernels.
#pragma once

#include <cmath>

namespace plumo::onnx::detail {

// Stable for large |v|: never divides inf by inf.
inline float sigmoid(float v) {
  return v >= 0 ? 1.0f / (1.0f + std::exp(-v)) : std::exp(v) / (1.0f + std::exp(v));
}

// tanh through one expf (much cheaper than tanhf); a short series near 0 avoids cancellation.
// Absolute error stays below 2e-7.
inline float tanhFast(float v) {
  float a = std::fabs(v);
  if (a < 0.0625f) {
    float s = v * v;
    return v * (1.0f - s * (1.0f / 3.0f - s * (2.0f / 15.0f)));
  }
  if (a > 10.0f) return v > 0 ? 1.0f : -1.0f;
  return 1.0f - 2.0f / (std::exp(2.0f * v) + 1.0f);
}

}  // namespace plumo::onnx::detail
