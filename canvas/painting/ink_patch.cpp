/*
 * Draws strokes once into an image cropped to their extent, then paints that image until the key
 * changes. The crop's corner is kept in layer coordinates so later paints put it back in the same
 * place.
 */
#include "canvas/painting/ink_patch.h"

#include <algorithm>
#include <cmath>

namespace plumo::canvas {
namespace {

// Room around the points for the stroke's width and a highlighter's band.
constexpr double kMargin = 16;

}  // namespace

void InkPatch::clear() {
  drawn_ = false;
  image_.reset();
  key_.clear();
}

void InkPatch::paint(cairo_t* cr, double width, double height, const std::vector<double>& key, const Strokes& strokes,
                     const PagePainter& look) {
  if (!drawn_ || key != key_) {
    clear();
    app::StrokeList list = strokes();
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY, widest = 0;
    for (const auto& s : list)
      for (const auto& p : s->points) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        widest = std::max(widest, p.w);
      }
    ++draws_;
    // Set before the early returns below, so a layer without visible ink also counts as drawn:
    // later paints with the same key neither call strokes() nor draw.
    drawn_ = true;
    key_ = key;
    // Without any points the bounds stay at their infinities, and x0 <= x1 fails.
    if (list.empty() || !(x0 <= x1)) return;
    // Point widths scale with the page but the fixed room does not: a widest point of 4 at scale 2
    // gives 16 + 8 = 24.
    const double margin = kMargin + widest * look.scale;
    left_ = std::max(0.0, std::floor(x0 * look.scale - margin));
    top_ = std::max(0.0, std::floor(y0 * look.scale - margin));
    const double right = std::min(width, std::ceil(x1 * look.scale + margin));
    const double bottom = std::min(height, std::ceil(y1 * look.scale + margin));
    if (right <= left_ || bottom <= top_) return;
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr), &sx, &sy);
    const double ratio = std::clamp(sx, 1.0, 2.0);
    image_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil((right - left_) * ratio)),
                                            static_cast<int>(std::ceil((bottom - top_) * ratio))));
    if (cairo_surface_status(image_.get()) != CAIRO_STATUS_SUCCESS) {
      image_.reset();
      return;
    }
    cairo_surface_set_device_scale(image_.get(), ratio, ratio);
    cairo_t* ic = cairo_create(image_.get());
    // Shifts the crop's corner to the image's origin, so the drawing code can keep using
    // whole-layer coordinates.
    cairo_translate(ic, -left_, -top_);
    look.drawCommitted(ic, width, height, look.scale, list);
    cairo_destroy(ic);
    cairo_surface_flush(image_.get());
  }
  if (!image_) return;
  cairo_save(cr);
  cairo_set_source_surface(cr, image_.get(), left_, top_);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace plumo::canvas
