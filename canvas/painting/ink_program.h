// The ink program: shades one chunk of at most 64 stroke points inside the chunk's rectangle.
// Painters talk to it only through the 200 float uniforms, so the shading can change freely.
#pragma once

#include <cairo.h>

#include <array>
#include <memory>

namespace plumo::canvas {

inline constexpr int kInkChunk = 64;
inline constexpr int kInkUniformCount = 200;
using InkUniforms = std::array<float, kInkUniformCount>;

// Uniform layout: 0 width, 1 height, 2 count, 3..130 (x, y) pairs, 131..194 radii,
// 195 pencil flag, 196..198 red, green, blue in 0..1, 199 opacity.
namespace ink_uniform {
inline constexpr int width = 0, height = 1, count = 2, points = 3, radii = 131, pencil = 195, red = 196,
                     green = 197, blue = 198, opacity = 199;
}

struct InkRect {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// The alpha ink of `opacity` lies at: pencil graphite a little lighter than pen ink.
double inkAlpha(double opacity, bool pencil);

class InkProgram {
 public:
  virtual ~InkProgram() = default;
  // One fill of `rect` shaded from `u`.
  virtual void fill(cairo_t* cr, const InkUniforms& u, const InkRect& rect) const;
};

// Prepares the program; throws std::runtime_error when it cannot be prepared.
std::shared_ptr<const InkProgram> prepareInkProgram();

}  // namespace plumo::canvas
