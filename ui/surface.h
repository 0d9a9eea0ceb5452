// RAII holders for Cairo image surfaces and contexts, and PNG output.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <cairo.h>

namespace plumo::ui {

// Owns one reference to the surface. Copying is deleted, which also rules out moving, so the
// reference is dropped exactly once.
class ImageSurface {
 public:
  ImageSurface(int w, int h) : s_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)) {
    // Cairo reports failure through an error surface, not null. It is released here because the
    // destructor does not run when a constructor throws.
    if (cairo_surface_status(s_) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s_);
      throw std::runtime_error("ui: cannot create a " + std::to_string(w) + "x" + std::to_string(h) + " surface");
    }
  }
  // Takes over the caller's reference without adding one; the caller must not destroy it.
  explicit ImageSurface(cairo_surface_t* adopt) : s_(adopt) {}
  ~ImageSurface() { cairo_surface_destroy(s_); }
  ImageSurface(const ImageSurface&) = delete;
  ImageSurface& operator=(const ImageSurface&) = delete;
  cairo_surface_t* get() const { return s_; }
  int width() const { return cairo_image_surface_get_width(s_); }
  int height() const { return cairo_image_surface_get_height(s_); }
  // Premultiplied ARGB of pixel (x, y).
  uint32_t pixel(int x, int y) const {
    // Pending drawing has to reach memory before it is read. The stride is in bytes, so the row is
    // found before the cast; x and y must lie inside the image.
    cairo_surface_flush(s_);
    auto* row = cairo_image_surface_get_data(s_) + y * cairo_image_surface_get_stride(s_);
    return reinterpret_cast<const uint32_t*>(row)[x];
  }
  void writePng(const std::string& path) const {
    if (cairo_surface_write_to_png(s_, path.c_str()) != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error("ui: cannot write " + path);
  }

 private:
  cairo_surface_t* s_;
};

class CairoContext {
 public:
  explicit CairoContext(cairo_surface_t* s) : cr_(cairo_create(s)) {}
  ~CairoContext() { cairo_destroy(cr_); }
  CairoContext(const CairoContext&) = delete;
  CairoContext& operator=(const CairoContext&) = delete;
  cairo_t* get() const { return cr_; }

 private:
  cairo_t* cr_;
};

// Device pixels per logical pixel of the current transform (assumes no rotation).
inline double deviceScale(cairo_t* cr) {
  // At a scale of 2 the unit vector becomes (2, 0), giving 2; a collapsed transform gives 1, so
  // callers can divide by the result.
  double x = 1, y = 0;
  cairo_user_to_device_distance(cr, &x, &y);
  double s = std::hypot(x, y);
  return s > 0 ? s : 1;
}

}  // namespace plumo::ui
