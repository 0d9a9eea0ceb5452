#include "ui/paint.h"

#include <algorithm>
#include <cmath>

#include "ui/props_element.h"
#include "ui/surface.h"

namespace plumo::ui {

PaintCounters& paintCounters() {
  static PaintCounters c;
  return c;
}

void roundedRectPath(cairo_t* cr, Rect r, double radius) {
  double rad = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
  if (rad <= 0) {
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.right() - rad, r.y + rad, rad, -M_PI / 2, 0);
  cairo_arc(cr, r.right() - rad, r.bottom() - rad, rad, 0, M_PI / 2);
  cairo_arc(cr, r.x + rad, r.bottom() - rad, rad, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + rad, r.y + rad, rad, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

namespace {

void shapePath(cairo_t* cr, Size s, const Decoration& d, double inset = 0) {
  Rect r{inset, inset, s.width - 2 * inset, s.height - 2 * inset};
  if (d.circle) {
    cairo_save(cr);
    cairo_translate(cr, r.x + r.width / 2, r.y + r.height / 2);
    cairo_scale(cr, std::max(r.width / 2, 1e-6), std::max(r.height / 2, 1e-6));
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
  } else {
    roundedRectPath(cr, r, std::max(0.0, d.radius - inset));
  }
}

// One horizontal or vertical pass of a box filter of half-width r over premultiplied ARGB32.
void boxPass(uint8_t* data, int w, int h, int stride, int r, bool horizontal) {
  int n = horizontal ? w : h, lines = horizontal ? h : w;
  std::vector<uint32_t> line(static_cast<size_t>(n) * 4);
  for (int l = 0; l < lines; ++l) {
    auto px = [&](int i) -> uint8_t* {
      return horizontal ? data + l * stride + i * 4 : data + i * stride + l * 4;
    };
    for (int i = 0; i < n; ++i)
      for (int ch = 0; ch < 4; ++ch) line[size_t(i) * 4 + ch] = px(i)[ch];
    uint32_t sum[4] = {0, 0, 0, 0};
    int win = 2 * r + 1;
    auto at = [&](int i, int ch) { return line[size_t(std::clamp(i, 0, n - 1)) * 4 + ch]; };
    for (int i = -r; i <= r; ++i)
      for (int ch = 0; ch < 4; ++ch) sum[ch] += at(i, ch);
    for (int i = 0; i < n; ++i) {
      uint8_t* p = px(i);
      for (int ch = 0; ch < 4; ++ch) {
        p[ch] = static_cast<uint8_t>(sum[ch] / win);
        sum[ch] += at(i + r + 1, ch) - at(i - r, ch);
      }
    }
  }
}

}  // namespace

void boxBlur(cairo_surface_t* image, double sigma) {
  if (sigma <= 0.5 || cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE) return;
  cairo_surface_flush(image);
  int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  int stride = cairo_image_surface_get_stride(image);
  uint8_t* data = cairo_image_surface_get_data(image);
  if (!data || w <= 0 || h <= 0) return;
  // Three passes of width sqrt(4 sigma^2 + 1) give a close Gaussian.
  int r = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  for (int pass = 0; pass < 3; ++pass) {
    boxPass(data, w, h, stride, r, true);
    boxPass(data, w, h, stride, r, false);
  }
  cairo_surface_mark_dirty(image);
}

namespace {

// The shape filled in the shadow colour into a padded image, blurred, drawn at its offset.
void paintShadow(cairo_t* cr, Size s, const Decoration& d, const Shadow& sh) {
  double scale = deviceScale(cr);
  double pad = std::ceil(sh.blur * 3);
  int w = static_cast<int>(std::ceil((s.width + 2 * pad) * scale));
  int h = static_cast<int>(std::ceil((s.height + 2 * pad) * scale));
  if (w <= 0 || h <= 0) return;
  ImageSurface img(w, h);
  {
    CairoContext c2(img.get());
    cairo_scale(c2.get(), scale, scale);
    cairo_translate(c2.get(), pad, pad);
    shapePath(c2.get(), s, d);
    sh.color.apply(c2.get());
    cairo_fill(c2.get());
  }
  boxBlur(img.get(), sh.blur * scale);
  cairo_save(cr);
  cairo_translate(cr, sh.offset.x - pad, sh.offset.y - pad);
  cairo_scale(cr, 1 / scale, 1 / scale);
  cairo_set_source_surface(cr, img.get(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace

void paintDecoration(cairo_t* cr, Size s, const Decoration& d) {
  if (d.shadow) paintShadow(cr, s, d, *d.shadow);
  if (!d.color.transparent()) {
    shapePath(cr, s, d);
    d.color.apply(cr);
    cairo_fill(cr);
  }
  if (d.gradient && !d.gradient->stops.empty()) {
    cairo_pattern_t* pat = cairo_pattern_create_linear(d.gradient->begin.x * s.width, d.gradient->begin.y * s.height,
                                                       d.gradient->end.x * s.width, d.gradient->end.y * s.height);
    for (const auto& st : d.gradient->stops)
      cairo_pattern_add_color_stop_rgba(pat, st.at, st.color.r(), st.color.g(), st.color.b(), st.color.a());
    shapePath(cr, s, d);
    cairo_set_source(cr, pat);
    cairo_fill(cr);
    cairo_pattern_destroy(pat);
  }
  if (d.borderWidth > 0 && !d.borderColor.transparent()) {
    shapePath(cr, s, d, d.borderWidth / 2);
    d.borderColor.apply(cr);
    cairo_set_line_width(cr, d.borderWidth);
    cairo_stroke(cr);
  }
}

namespace {

cairo_operator_t operatorOf(BlendMode b) {
  switch (b) {
    case BlendMode::multiply: return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::clear: return CAIRO_OPERATOR_CLEAR;
    case BlendMode::screen: return CAIRO_OPERATOR_SCREEN;
    case BlendMode::normal: break;
  }
  return CAIRO_OPERATOR_OVER;
}

class LayerNode final : public Node {
 public:
  const LayerProps& p() const { return propsOf<LayerProps>(*this); }
  void update(El e) override {
    Node::update(std::move(e));
    cacheValid_ = false;
  }
  Size layout(const Constraints& c) override {
    Size s = Node::layout(c);
    if (!(s == cachedSize_)) cacheValid_ = false;
    return s;
  }
  void invalidate() { cacheValid_ = false; }
  Bounds measurePaintExtent() const override {
    const LayerProps& lp = p();
    Bounds b = childrenExtent();
    // A clip and a cached picture both keep painting within the node's own rectangle; the picture
    // is resampled when drawn under a scale, which may spread its edges by a pixel of its own.
    if (lp.clip != Clip::none || lp.repaintBoundary) b = b.intersected(Bounds::of({0, 0, size.width, size.height}));
    if (lp.repaintBoundary) b = b.inflated(1);
    return lp.transform ? lp.transform->map(b) : b;
  }

  void paint(cairo_t* cr) override {
    const LayerProps& lp = p();
    if (lp.opacity <= 0 && lp.blend != BlendMode::clear) return;
    // A collapsed transform shows nothing; handed to cairo it would fail the rest of the frame.
    if (Matrix inv; lp.transform && !lp.transform->invert(inv)) return;
    cairo_save(cr);
    if (lp.transform) cairo_transform(cr, &lp.transform->m);
    if (lp.clip != Clip::none) {
      Decoration shape{.radius = lp.clip == Clip::rounded ? lp.clipRadius : 0, .circle = lp.clip == Clip::oval};
      shapePath(cr, size, shape);
      cairo_clip(cr);
    }
    bool group = lp.opacity < 1 || lp.blend != BlendMode::normal;
    if (group) cairo_push_group(cr);
    if (lp.repaintBoundary) paintCached(cr);
    else Node::paint(cr);
    if (group) {
      cairo_pattern_t* content = cairo_pop_group(cr);
      cairo_set_operator(cr, operatorOf(lp.blend));
      if (lp.blend == BlendMode::clear) {
        // Clearing with paint would wipe the whole clip: clear only where the child drew.
        cairo_mask(cr, content);
      } else {
        cairo_set_source(cr, content);
        if (lp.opacity < 1) cairo_paint_with_alpha(cr, lp.opacity);
        else cairo_paint(cr);
      }
      cairo_pattern_destroy(content);
    }
    cairo_restore(cr);
  }
  bool hitTest(HitResult& r, Point pt) override {
    if (pt.x < 0 || pt.y < 0 || pt.x >= size.width || pt.y >= size.height) {
      if (!p().transform || p().clip != Clip::none) return false;
    }
    return hitChildren(r, pt);
  }
  Point parentToLocal(Point pt) const override {
    pt = pt - offset;
    if (p().transform) {
      Matrix inv;
      if (!p().transform->invert(inv)) return {NAN, NAN};
      pt = inv.apply(pt);
    }
    return pt;
  }
  Point localToParent(Point pt) const override {
    if (p().transform) pt = p().transform->apply(pt);
    return pt + offset;
  }

 private:
  void paintCached(cairo_t* cr) {
    double scale = deviceScale(cr);
    if (!cacheValid_ || !cache_ || scale != cacheScale_) {
      int w = std::max(1, static_cast<int>(std::ceil(size.width * scale)));
      int h = std::max(1, static_cast<int>(std::ceil(size.height * scale)));
      cache_ = std::make_unique<ImageSurface>(w, h);
      CairoContext c2(cache_->get());
      cairo_scale(c2.get(), scale, scale);
      Node::paint(c2.get());
      cacheScale_ = scale;
      cachedSize_ = size;
      cacheValid_ = true;
      ++paintCounters().boundaryRepaints;
    }
    cairo_save(cr);
    cairo_scale(cr, 1 / scale, 1 / scale);
    cairo_set_source_surface(cr, cache_->get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  std::unique_ptr<ImageSurface> cache_;
  double cacheScale_ = 0;
  Size cachedSize_;
  bool cacheValid_ = false;
};

class BackdropNode : public Node {
 public:
  Bounds measurePaintExtent() const override {
    return childrenExtent().united(Bounds::of({0, 0, size.width, size.height}));
  }
  void paint(cairo_t* cr) override {
    const auto& bp = propsOf<BackdropBlurProps>(*this);
    cairo_surface_t* target = cairo_get_group_target(cr);
    if (cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE && size.width > 0 && size.height > 0) {
      double x0 = 0, y0 = 0, x1 = size.width, y1 = size.height;
      cairo_user_to_device(cr, &x0, &y0);
      cairo_user_to_device(cr, &x1, &y1);
      double scale = deviceScale(cr);
      int w = static_cast<int>(std::ceil(std::abs(x1 - x0))), h = static_cast<int>(std::ceil(std::abs(y1 - y0)));
      if (w > 0 && h > 0) {
        ImageSurface img(w, h);
        {
          CairoContext c2(img.get());
          cairo_surface_flush(target);
          cairo_set_source_surface(c2.get(), target, -std::min(x0, x1), -std::min(y0, y1));
          cairo_paint(c2.get());
        }
        boxBlur(img.get(), bp.sigma * scale);
        cairo_save(cr);
        roundedRectPath(cr, {0, 0, size.width, size.height}, bp.radius);
        cairo_clip(cr);
        cairo_scale(cr, 1 / scale, 1 / scale);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, img.get(), 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
      }
    }
    Node::paint(cr);
  }
};

class CustomPaintNode : public Node {
 public:
  Size layout(const Constraints& c) override {
    const auto& cp = propsOf<CustomPaintProps>(*this);
    if (!children.empty()) return Node::layout(c);
    return c.constrain(cp.size);
  }
  void paint(cairo_t* cr) override {
    const auto& cp = propsOf<CustomPaintProps>(*this);
    if (cp.painter) {
      cairo_save(cr);
      cp.painter(cr, size);
      cairo_restore(cr);
    }
    Node::paint(cr);
    if (cp.foreground) {
      cairo_save(cr);
      cp.foreground(cr, size);
      cairo_restore(cr);
    }
  }
};

}  // namespace

El layer(LayerProps p) { return makeElement<LayerProps, LayerNode>(std::move(p)); }
const LayerProps* layerPropsOf(const Node& n) {
  auto* l = dynamic_cast<const LayerNode*>(&n);
  return l ? &l->p() : nullptr;
}
El backdropBlur(BackdropBlurProps p) { return makeElement<BackdropBlurProps, BackdropNode>(std::move(p)); }
El customPaint(CustomPaintProps p) { return makeElement<CustomPaintProps, CustomPaintNode>(std::move(p)); }

void invalidateBoundaries(Node* n) {
  for (; n; n = n->parent)
    if (auto* l = exactly<LayerNode>(n)) l->invalidate();
}

}  // namespace plumo::ui
