#include "desk/tokens/frosted.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>
#include <tuple>

#include "ui/paint.h"
#include "ui/surface.h"

namespace plumo::desk {
namespace {

// The reduction for a blur of `sigma` device pixels: the blur done at this scale is still about
// three pixels wide, which the bilinear enlargement keeps smooth.
double reductionFor(double sigma) { return std::clamp(std::floor(sigma / 3), 1.0, 8.0); }

void paintScaledBack(cairo_t* cr, cairo_surface_t* small, double factor) {
  cairo_scale(cr, factor, factor);
  cairo_set_source_surface(cr, small, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
}

// Blurred shadow images by (size, scale, colour, sigma, radius); the panes of a screen come in a
// handful of sizes, so a short list kept in order of use serves every frame.
struct ShadowKey {
  int w, h;
  double scale, sigma, radius;
  uint32_t color;
  bool operator==(const ShadowKey&) const = default;
};
struct ShadowImage {
  ShadowKey key;
  std::shared_ptr<ui::ImageSurface> image;  // device pixels
  double pad;
};

constexpr size_t kShadowCacheSize = 12;

const ShadowImage& shadowFor(const ShadowKey& key) {
  static std::list<ShadowImage> cache;
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->key == key) {
      cache.splice(cache.begin(), cache, it);
      return cache.front();
    }
  }
  const double k = reductionFor(key.sigma * key.scale);
  const double pad = std::ceil(key.sigma * 3);
  const double unit = key.scale / k;  // image pixels per logical pixel
  int w = std::max(1, static_cast<int>(std::ceil((key.w + 2 * pad) * unit)));
  int h = std::max(1, static_cast<int>(std::ceil((key.h + 2 * pad) * unit)));
  auto image = std::make_shared<ui::ImageSurface>(w, h);
  {
    ui::CairoContext c(image->get());
    cairo_scale(c.get(), unit, unit);
    ui::roundedRectPath(c.get(), {pad, pad, static_cast<double>(key.w), static_cast<double>(key.h)}, key.radius);
    ui::Color(key.color).apply(c.get());
    cairo_fill(c.get());
  }
  ui::boxBlur(image->get(), key.sigma * unit);
  // Kept at full resolution: drawing it is then a plain composite, without scaling.
  auto full = std::make_shared<ui::ImageSurface>(static_cast<int>(std::ceil(w * k)), static_cast<int>(std::ceil(h * k)));
  {
    ui::CairoContext c(full->get());
    paintScaledBack(c.get(), image->get(), k);
    cairo_paint(c.get());
  }
  cache.push_front({key, std::move(full), pad});
  if (cache.size() > kShadowCacheSize) cache.pop_back();
  return cache.front();
}

void paintShadow(cairo_t* cr, ui::Size s, ui::Color color, ui::Point offset, double sigma, double radius) {
  if (s.width <= 0 || s.height <= 0 || color.transparent()) return;
  const double scale = ui::deviceScale(cr);
  ShadowKey key{static_cast<int>(std::lround(s.width)), static_cast<int>(std::lround(s.height)), scale, sigma, radius,
                color.argb};
  const ShadowImage& shadow = shadowFor(key);
  cairo_save(cr);
  cairo_translate(cr, offset.x - shadow.pad, offset.y - shadow.pad);
  cairo_scale(cr, 1 / scale, 1 / scale);
  cairo_set_source_surface(cr, shadow.image->get(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace

ui::El frostedBackdrop(double sigma, double radius, ui::El child) {
  return ui::customPaint({.painter = [sigma, radius](cairo_t* cr, ui::Size s) {
                             ui::paintBackdropBlur(cr, s, sigma, radius, reductionFor(sigma * ui::deviceScale(cr)));
                           },
                          .child = std::move(child)});
}

ui::El cachedShadow(ui::Color color, ui::Point offset, double sigma, double radius) {
  return ui::customPaint({.painter = [color, offset, sigma, radius](cairo_t* cr, ui::Size s) {
    paintShadow(cr, s, color, offset, sigma, radius);
  }});
}

}  // namespace plumo::desk
