#include "canvas/painting/ink_raster.h"

#include <algorithm>
#include <cmath>

namespace plumo::canvas {

bool sameStrokes(const app::StrokeList& a, const app::StrokeList& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::span<const app::StrokeRef> InkRaster::appendedSince(const app::StrokeList& older,
                                                         const app::StrokeList& newer) {
  if (older.size() >= newer.size()) return {};
  if (!std::equal(older.begin(), older.end(), newer.begin())) return {};
  return std::span<const app::StrokeRef>(newer).subspan(older.size());
}

namespace {

void render(cairo_surface_t* target, const InkRaster::Drawer& drawer, double w, double h, double ratio,
            std::span<const app::StrokeRef> strokes) {
  cairo_t* cr = cairo_create(target);
  drawer(cr, w, h, ratio, strokes);
  cairo_destroy(cr);
  cairo_surface_flush(target);
}

}  // namespace

cairo_surface_t* InkRaster::imageFor(const app::StrokeList& strokes, const Drawer& drawer, int key,
                                     double width, double height, double pixelRatio, double scale) {
  if (strokes.size() < kMinStrokes || !(width > 0) || !(height > 0)) return nullptr;
  double ratio = std::clamp(pixelRatio, 1.0, 2.0);
  int pw = static_cast<int>(std::ceil(width * ratio));
  int ph = static_cast<int>(std::ceil(height * ratio));

  auto it = entries_.find(key);
  if (it != entries_.end() && it->second.width == width && it->second.height == height &&
      it->second.scale == scale && it->second.ratio == ratio) {
    Entry& e = it->second;
    if (sameStrokes(e.strokes, strokes)) {
      touch(key);
      return e.image.get();
    }
    auto added = appendedSince(e.strokes, strokes);
    if (!added.empty()) {
      // Images are private to the cache, so new ink goes straight onto the old one.
      render(e.image.get(), drawer, pw, ph, ratio, added);
      e.strokes = strokes;
      touch(key);
      return e.image.get();
    }
  }

  SurfacePtr image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  render(image.get(), drawer, pw, ph, ratio, strokes);
  Entry& e = entries_[key];
  e = Entry{std::move(image), strokes, width, height, scale, ratio};
  touch(key);
  evict();
  return entries_.count(key) ? entries_[key].image.get() : nullptr;
}

void InkRaster::clear() {
  entries_.clear();
  order_.clear();
}

void InkRaster::touch(int key) {
  auto it = std::find(order_.begin(), order_.end(), key);
  if (it != order_.end()) order_.erase(it);
  order_.push_back(key);
}

void InkRaster::evict() {
  while (order_.size() > static_cast<size_t>(kMaxEntries)) {
    entries_.erase(order_.front());
    order_.erase(order_.begin());
  }
}

}  // namespace plumo::canvas
