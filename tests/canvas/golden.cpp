/*
 * Compares a drawn image with a stored PNG pixel by pixel, or writes that PNG when the environment
 * asks for it. Both images go through the same pixel reader, which undoes Cairo's premultiplied
 * alpha, so the tolerance applies to straight colour channels. The outcome is text: empty for a
 * match or an update, otherwise the reason, ready for a test to print.
 */
#include "tests/canvas/golden.h"

#include <cstdlib>
#include <memory>
#include <sstream>

namespace plumo::canvas::testing {

uint32_t pixelAt(cairo_surface_t* image, int x, int y) {
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  int stride = cairo_image_surface_get_stride(image);
  uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
  uint32_t a = px >> 24;
  // A fully transparent pixel has no colour to recover, and the division below needs a nonzero
  // alpha.
  if (a == 0) return 0;
  // Adding half of alpha rounds to nearest: 64 at alpha 128 becomes (16320 + 64) / 128 = 128.
  auto un = [a](uint32_t c) { return (c * 255 + a / 2) / a; };
  return (a << 24) | (un((px >> 16) & 0xFF) << 16) | (un((px >> 8) & 0xFF) << 8) | un(px & 0xFF);
}

std::string compareWithGolden(cairo_surface_t* image, const std::string& name, int tolerance) {
  std::string path = std::string(PLUMO_CANVAS_GOLDEN_DIR) + "/" + name + ".png";
  const char* update = std::getenv("PLUMO_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    cairo_surface_write_to_png(image, path.c_str());
    return {};
  }
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> ref(
      cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
  if (cairo_surface_status(ref.get()) != CAIRO_STATUS_SUCCESS) return "cannot read " + path;
  int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  if (cairo_image_surface_get_width(ref.get()) != w || cairo_image_surface_get_height(ref.get()) != h)
    return "size differs from " + path;
  int worst = 0, wx = 0, wy = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t a = pixelAt(image, x, y), b = pixelAt(ref.get(), x, y);
      for (int shift = 0; shift < 32; shift += 8) {
        int d = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
        // The strict comparison keeps the first pixel, row by row, that shows the largest
        // difference.
        if (d > worst) worst = d, wx = x, wy = y;
      }
    }
  }
  if (worst <= tolerance) return {};
  std::ostringstream out;
  out << name << ": channel differs by " << worst << " at (" << wx << ", " << wy << ")";
  return out.str();
}

}  // namespace plumo::canvas::testing
