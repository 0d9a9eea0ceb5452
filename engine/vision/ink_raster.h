// Ink as the vision models see it: strokes drawn into a supersampled canvas with a fixed recipe
// (thick segments as filled quadrilaterals, ink / point-order / stroke-order channels), reduced
// with a 22-bit fixed-point triangle filter. Must match the training renders pixel for pixel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace plumo::vision {

struct InkRenderConfig {
  uint64_t height = 0;
  uint64_t width = 0;
  uint32_t line_width = 2;
  uint32_t supersample = 2;
  uint32_t margin = 2;
  bool grayscale = false;

  // The models' recipe for a fixed input shape.
  static InkRenderConfig forModel(uint64_t height, uint64_t width) { return {height, width, 2, 2, 2, false}; }
  uint64_t channels() const { return grayscale ? 1 : 3; }
};

struct RasterPoint {
  double x = 0, y = 0, t = 0;  // t is carried, never read
};
using RasterStroke = std::vector<RasterPoint>;

// height × width × C bytes, row-major, channels interleaved.
std::vector<uint8_t> render_strokes_image(const std::vector<RasterStroke>& strokes, const InkRenderConfig& config);

// 3 × height × width floats, planar, each byte / 255 (a one-channel image fills all three planes).
std::vector<float> image_to_tensor(const std::vector<uint8_t>& image, const InkRenderConfig& config);
// The same into `out` (a model's input tensor, so the picture is not copied again); every one of
// its first 3 × height × width floats is written, none when it is shorter.
void image_to_tensor(const std::vector<uint8_t>& image, const InkRenderConfig& config, std::span<float> out);

}  // namespace plumo::vision
