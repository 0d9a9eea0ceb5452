// Cached images of the committed ink of the few pages painted last, so a page with many strokes
// costs one image draw per paint. Images hold ink only (transparent elsewhere).
//
// With a background drawer, a page that has no image at its size is drawn on a worker thread:
// the UI thread meanwhile paints what it already has, and installs the image when it arrives. An
// image is installed only for the scope (notebook), page and stroke list it was drawn from; the
// next paint patches it with strokes appended since, or draws the page again when others changed.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/model/stroke_model.h"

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
  // Paints `strokes` at `atScale` device pixels per page unit onto an ARGB32 image, on a worker
  // thread: it owns everything it uses.
  using ImageDrawer =
      std::function<void(cairo_surface_t* image, double atScale, std::span<const app::StrokeRef> strokes)>;

  InkRaster();
  ~InkRaster();
  InkRaster(const InkRaster&) = delete;
  InkRaster& operator=(const InkRaster&) = delete;

  // What to paint while a page's image is being drawn in the background.
  struct Meanwhile {
    bool waiting = false;
    cairo_surface_t* earlier = nullptr;  // the page's image at another size, scaled to fit; or none
    std::span<const app::StrokeRef> direct;  // strokes to draw directly over it
  };

  // The image of `strokes` (owned by the cache, valid until the next call), or null: paint directly,
  // or, with `meanwhile->waiting`, paint what it says until the background image arrives.
  cairo_surface_t* imageFor(const app::StrokeList& strokes, const Drawer& drawer, int key, double width,
                            double height, double pixelRatio, double scale, Meanwhile* meanwhile = nullptr);
  // Pages of at least `minPoints` points without an image at their size are drawn by `drawer` on
  // a worker; `ready` runs on the main loop after an image was installed. Lighter pages are drawn
  // here within the frame, as an empty drawer draws every page.
  static constexpr size_t kBackgroundPoints = 20000;
  void drawInBackground(ImageDrawer drawer, std::function<void()> ready, size_t minPoints = kBackgroundPoints);
  // Starts drawing a page that has no image yet in the background (a neighbour painted ahead).
  void paintAhead(const app::StrokeList& strokes, int key, double width, double height, double pixelRatio,
                  double scale);
  // Another notebook: its images and the paints running for it are dropped.
  void setScope(const std::string& scope);
  // Counts installed background images: painters compare it to know they must repaint.
  uint64_t revision() const { return revision_; }
  bool drawing(int key) const;

  void clear();
  size_t size() const { return entries_.size(); }

  // The strokes appended to `older` to give `newer`, or empty when `newer` is not such an extension.
  static std::span<const app::StrokeRef> appendedSince(const app::StrokeList& older, const app::StrokeList& newer);

 private:
  struct Entry {
    SurfacePtr image;
    app::StrokeList strokes;
    double width = 0, height = 0, scale = 0, ratio = 0;
    bool sameSize(double w, double h, double s, double r) const {
      return width == w && height == h && scale == s && ratio == r;
    }
  };
  struct Job;
  struct Shared;
  void touch(int key);
  void evict();
  void start(const app::StrokeList& strokes, int key, double width, double height, double ratio, double scale);
  void install(Entry entry, int key, uint64_t job);

  std::map<int, Entry> entries_;
  std::vector<int> order_;  // least recently used first
  ImageDrawer background_;
  size_t minPoints_ = kBackgroundPoints;
  std::function<void()> ready_;
  std::map<int, Entry> running_;   // per page: what its background paint was started with (no image)
  std::map<int, uint64_t> jobOf_;  // per page: the paint whose result is awaited
  uint64_t nextJob_ = 1;
  uint64_t revision_ = 0;
  std::string scope_;
  std::shared_ptr<Shared> shared_;  // outlives the cache while results are in flight
};

// Same strokes, same objects, same order.
bool sameStrokes(const app::StrokeList& a, const app::StrokeList& b);
// Same ink: as sameStrokes, except that a stroke replaced by a copy of the same look and points
// (its stored id arrived) counts as the same.
bool sameInk(const app::StrokeList& a, const app::StrokeList& b);

}  // namespace plumo::canvas
