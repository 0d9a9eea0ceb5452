// A C entry point over the engine's own stroke rasteriser, so the training pictures are drawn by
// the very code that draws them for the script router. Built by raster.py, never shipped.
#include <cstring>

#include "engine/vision/ink_raster.h"

extern "C" void router_render(const double* xyt, const unsigned* lens, unsigned strokes, unsigned height,
                              unsigned width, unsigned char* out) {
  std::vector<plumo::vision::RasterStroke> in(strokes);
  size_t k = 0;
  for (unsigned s = 0; s < strokes; ++s)
    for (unsigned i = 0; i < lens[s]; ++i, ++k) in[s].push_back({xyt[3 * k], xyt[3 * k + 1], xyt[3 * k + 2]});
  const auto cfg = plumo::vision::InkRenderConfig::forModel(height, width);
  const std::vector<unsigned char> image = plumo::vision::render_strokes_image(in, cfg);
  std::memcpy(out, image.data(), image.size());
}
