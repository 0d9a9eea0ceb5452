// A 640x480 layer of the painting tests at a device scale, and its bytes for exact comparisons.
#pragma once

#include <cairo.h>

#include <vector>

namespace plumo::canvas {

struct PaintingSurface {
  explicit PaintingSurface(double ratio) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(640 * ratio), static_cast<int>(480 * ratio));
    cairo_surface_set_device_scale(surface, ratio, ratio);
    cr = cairo_create(surface);
  }
  ~PaintingSurface() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  PaintingSurface(const PaintingSurface&) = delete;
  PaintingSurface& operator=(const PaintingSurface&) = delete;
  std::vector<unsigned char> pixels() {
    cairo_surface_flush(surface);
    const unsigned char* d = cairo_image_surface_get_data(surface);
    return {d, d + static_cast<size_t>(cairo_image_surface_get_stride(surface)) * cairo_image_surface_get_height(surface)};
  }
  cairo_surface_t* surface;
  cairo_t* cr;
};

}  // namespace plumo::canvas
