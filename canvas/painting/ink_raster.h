// Cached images of the committed ink of the few pages painted last, so a page with many strokes
// costs one image draw per paint. Images hold ink only (transparent elsewhere).
#pragma once

#include <cairo.h>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "app/state/stroke_model.h"

namespace plumo::canvas {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

class InkRaster {
 public:
  static constexpr int kMaxEntries = 3;
  static constexpr size_t kMinStrokes = 24;

  // Paints `strokes` onto `cr` (already at raster resolution: `width` x `height` device pixels,
  // `ratio` device pixels per logical pixel).
  using Drawer = std::function<void(cairo_t* cr, double width, double height, double ratio,
                                    std::span<const app::StrokeRef> strokes)>;

  // The image of `strokes` (owned by the cache, valid until the next call), or null: paint directly.
  cairo_surface_t* imageFor(const app::StrokeList& strokes, const Drawer& drawer, int key, double width,
                            double height, double pixelRatio, double scale);
  void clear();
  size_t size() const { return entries_.size(); }

  // The strokes appended to `older` to give `newer`, or empty when `newer` is not such an extension.
  static std::span<const app::StrokeRef> appendedSince(const app::StrokeList& older, const app::StrokeList& newer);

 private:
  struct Entry {
    SurfacePtr image;
    app::StrokeList strokes;
    double width = 0, height = 0, scale = 0, ratio = 0;
  };
  void touch(int key);
  void evict();

  std::map<int, Entry> entries_;
  std::vector<int> order_;  // least recently used first
};

// Same strokes, same objects, same order.
bool sameStrokes(const app::StrokeList& a, const app::StrokeList& b);

}  // namespace plumo::canvas
