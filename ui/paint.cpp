/*
 * Turns decorations, layers, backdrop blurs and custom painters into cairo calls. One path builder
 * serves fills, gradients, borders, clips and shadows, and one in-place box blur serves both
 * shadows and backdrops. Finished pictures are kept where they can be drawn again: shadows in a
 * short list per thread, repaint boundaries in a surface owned by their node. A boundary's picture
 * stays in use until its node is updated, resized, drawn at another scale or invalidated. Code
 * that changes what a node shows must therefore call invalidateBoundaries, which climbs to the
 * root, before the next paint.
 */
#include "ui/paint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ui/props_element.h"
#include "ui/surface.h"

namespace plumo::ui {

PaintCounters& paintCounters() {
  static PaintCounters c;
  return c;
}

void roundedRectPath(cairo_t* cr, Rect r, double radius) {
  // At most half the shorter side, so opposite corners never overlap: a 100 by 20 box asked for
  // radius 50 gets 10 and becomes a pill. A negative radius ends as the plain rectangle below.
  double rad = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
  if (rad <= 0) {
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    return;
  }
  // Without a fresh sub-path, cairo would draw a line from the current point to the first arc. The
  // straight edges come from cairo joining each arc's end to the next one's start.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.right() - rad, r.y + rad, rad, -M_PI / 2, 0);
  cairo_arc(cr, r.right() - rad, r.bottom() - rad, rad, 0, M_PI / 2);
  cairo_arc(cr, r.x + rad, r.bottom() - rad, rad, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + rad, r.y + rad, rad, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

namespace {

// `inset` moves the outline inwards, which a border needs because a stroke straddles its path. A 4
// wide border on a 100 wide box uses inset 2: the path runs from 2 to 98 and the ink covers 0 to
// 100. The corner radius shrinks by the same amount, keeping the outer corner at d.radius.
void shapePath(cairo_t* cr, Size s, const Decoration& d, double inset = 0) {
  Rect r{inset, inset, s.width - 2 * inset, s.height - 2 * inset};
  if (d.circle) {
    cairo_save(cr);
    cairo_translate(cr, r.x + r.width / 2, r.y + r.height / 2);
    // A unit circle stretched to the box. The tiny minimum keeps the matrix invertible for an
    // empty box, as a zero scale would put the context into an error state.
    cairo_scale(cr, std::max(r.width / 2, 1e-6), std::max(r.height / 2, 1e-6));
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    // Restoring drops the stretch but keeps the path, so a later stroke has the same width all the
    // way round.
    cairo_restore(cr);
  } else {
    roundedRectPath(cr, r, std::max(0.0, d.radius - inset));
  }
}

// A pixel's four premultiplied channels as 32-bit lanes, summed and divided together.
#if defined(__SSE2__)
struct Px {
  __m128i v;
};
// Interleaving with zeros twice spreads the four bytes over four 32-bit lanes in their memory
// order. The memcpy makes no demand on the alignment of `p`.
Px widen(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  const __m128i zero = _mm_setzero_si128();
  return {_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero)};
}
Px plus(Px a, Px b) { return {_mm_add_epi32(a.v, b.v)}; }
Px minus(Px a, Px b) { return {_mm_sub_epi32(a.v, b.v)}; }
Px zeroPx() { return {_mm_setzero_si128()}; }
#else
struct Px {
  int32_t c[4];
};
Px widen(const uint8_t* p) { return {{p[0], p[1], p[2], p[3]}}; }
Px plus(Px a, Px b) { return {{a.c[0] + b.c[0], a.c[1] + b.c[1], a.c[2] + b.c[2], a.c[3] + b.c[3]}}; }
Px minus(Px a, Px b) { return {{a.c[0] - b.c[0], a.c[1] - b.c[1], a.c[2] - b.c[2], a.c[3] - b.c[3]}}; }
Px zeroPx() { return {}; }
#endif

// The truncated mean of a window's sum. (sum + ½) / win in floats lies at least ½/win from the
// next whole number, far beyond the float's error for windows up to kMaxFloatWindow.
constexpr int kMaxFloatWindow = 8192;
// Divides a window's sum by its pixel count. Both branches of store must give the same truncated
// result: for a window of 5, a sum of 14 gives 14.5 * 0.2 = 2.9, stored as 2, and 15 gives 3.1,
// stored as 3.
struct Mean {
  explicit Mean(int win) : win(win), inv(1.0f / static_cast<float>(win)) {}
  void store(Px sum, uint8_t* out) const {
#if defined(__SSE2__)
    if (win <= kMaxFloatWindow) {
      // The added half matters for exact multiples of the window: the rounded reciprocal could put
      // such a product just below the whole number, and truncation would then lose one.
      __m128i m = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(sum.v), _mm_set1_ps(0.5f)), _mm_set1_ps(inv)));
      // A mean of bytes is at most 255, so the saturating packs change no value; they only bring
      // the four lanes back to four adjacent bytes.
      m = _mm_packus_epi16(_mm_packs_epi32(m, m), m);
      int32_t v = _mm_cvtsi128_si32(m);
      std::memcpy(out, &v, 4);
      return;
    }
    alignas(16) int32_t c[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(c), sum.v);
#else
    const int32_t* c = sum.c;
#endif
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(c[i] / win);
  }
  int win;
  float inv;
};

// Buffers kept between blurs (per thread: a shadow may be drawn off the UI thread).
struct BlurScratch {
  // `line` is boxAcross's padded row, `sums` holds one running sum per column for boxDown, and
  // `copy` is the picture as it was before boxDown writes to it.
  std::vector<Px> line, sums;
  std::vector<uint8_t> copy;
};
BlurScratch& scratch() {
  thread_local BlurScratch s;
  return s;
}

// A box of half-width r along each row, edge pixels repeated: the row, padded with copies of its
// ends, summed with a running sum.
void boxAcross(uint8_t* data, int w, int h, int stride, int r, const Mean& mean) {
  std::vector<Px>& ext = scratch().line;
  // Holds r copies of the first pixel, the row itself, then r + 1 copies of the last. The row is
  // read completely before any of it is overwritten, which lets the pass work in place.
  ext.resize(static_cast<size_t>(w) + 2 * static_cast<size_t>(r) + 1);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = data + static_cast<ptrdiff_t>(y) * stride;
    const Px first = widen(row), last = widen(row + 4 * (w - 1));
    for (int i = 0; i < r; ++i) ext[static_cast<size_t>(i)] = first;
    for (int x = 0; x < w; ++x) ext[static_cast<size_t>(r + x)] = widen(row + 4 * x);
    for (size_t i = static_cast<size_t>(r + w); i < ext.size(); ++i) ext[i] = last;
    Px sum = zeroPx();
    for (int i = 0; i <= 2 * r; ++i) sum = plus(sum, ext[static_cast<size_t>(i)]);
    // ext[x + r] is pixel x: pixel x's window is ext[x .. x + 2r].
    for (int x = 0; x < w; ++x) {
      mean.store(sum, row + 4 * x);
      // Slides the window by one pixel at a cost that doesn't depend on r. With r = 1 and pixels a
      // b c, ext is a a b c c c: the first sum is a + a + b, then ext[3] = c enters and ext[0] = a
      // leaves, giving a + b + c.
      if (x + 1 < w) sum = plus(sum, minus(ext[static_cast<size_t>(x + 2 * r + 1)], ext[static_cast<size_t>(x)]));
    }
  }
}

// The same down each column, a whole row of sums at a time.
void boxDown(uint8_t* data, int w, int h, int stride, int r, const Mean& mean) {
  BlurScratch& s = scratch();
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  s.copy.resize(rowBytes * static_cast<size_t>(h));
  // The rows are overwritten from the top while later windows still have to subtract their old
  // values, so the sums read from this copy, packed without the stride's padding.
  for (int y = 0; y < h; ++y) std::memcpy(s.copy.data() + rowBytes * y, data + static_cast<ptrdiff_t>(y) * stride, rowBytes);
  // Rows above or below the picture resolve to its first or last row, the same edge rule as
  // boxAcross.
  auto src = [&](int y) { return s.copy.data() + rowBytes * static_cast<size_t>(std::clamp(y, 0, h - 1)); };
  s.sums.assign(static_cast<size_t>(w), zeroPx());
  Px* sums = s.sums.data();
  // The window of row 0, from -r to r. In a picture of several rows the top one is counted r + 1
  // times.
  for (int i = -r; i <= r; ++i) {
    const uint8_t* in = src(i);
    for (int x = 0; x < w; ++x) sums[x] = plus(sums[x], widen(in + 4 * x));
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* out = data + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < w; ++x) mean.store(sums[x], out + 4 * x);
    if (y + 1 == h) break;
    // Going from row y to y + 1, row y + r + 1 enters the window and row y - r leaves it.
    const uint8_t* in = src(y + r + 1);
    const uint8_t* gone = src(y - r);
    for (int x = 0; x < w; ++x) sums[x] = plus(sums[x], minus(widen(in + 4 * x), widen(gone + 4 * x)));
  }
}

}  // namespace

namespace {

// The half-width of each of the three boxes: three passes of width sqrt(4 sigma^2 + 1) give a
// close Gaussian.
int boxRadius(double sigma) {
  // A box of width n has variance (n² - 1) / 12, so three of them reach sigma² when n = sqrt(4
  // sigma² + 1). For sigma 10 that is about 20.02, half-width 9.51, rounded to 10 and thus a box
  // 21 wide. The minimum of 1 keeps a small sigma from giving a box that does nothing.
  return std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
}

}  // namespace

// Each of the three passes carries values r pixels further: sigma 10 reaches 30. The 0.5 limit has
// to match the one in boxBlur, which leaves the image as it is below it.
int boxBlurReach(double sigma) { return sigma <= 0.5 ? 0 : 3 * boxRadius(sigma); }

void boxBlur(cairo_surface_t* image, double sigma) {
  // Only image surfaces expose their pixels; others are left untouched. The passes step four bytes
  // at a time, so the image must use a format of that pixel size.
  if (sigma <= 0.5 || cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE) return;
  // Direct access to the pixels needs cairo's pending drawing written out first, and the
  // mark_dirty at the end tells cairo that they changed behind its back.
  cairo_surface_flush(image);
  int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  int stride = cairo_image_surface_get_stride(image);
  uint8_t* data = cairo_image_surface_get_data(image);
  if (!data || w <= 0 || h <= 0) return;
  const int r = boxRadius(sigma);
  const Mean mean(2 * r + 1);
  // Each pass truncates, so the order across, down, across… is kept.
  for (int pass = 0; pass < 3; ++pass) {
    boxAcross(data, w, h, stride, r, mean);
    boxDown(data, w, h, stride, r, mean);
  }
  cairo_surface_mark_dirty(image);
}

void paintBackdropBlur(cairo_t* cr, Size s, double sigma, double radius, double reduction) {
  // The innermost group's surface, or the context's own target without a group. Inside a group or
  // a boundary's cached picture, the blur therefore sees only what was drawn there so far.
  cairo_surface_t* target = cairo_get_group_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE || s.width <= 0 || s.height <= 0) return;
  double x0 = 0, y0 = 0, x1 = s.width, y1 = s.height;
  cairo_user_to_device(cr, &x0, &y0);
  cairo_user_to_device(cr, &x1, &y1);
  // A transform that mirrors the axes swaps the corners, hence the minimum here and the absolute
  // differences for the size.
  const double left = std::min(x0, x1), top = std::min(y0, y1);
  const double scale = deviceScale(cr);
  const double k = std::max(1.0, reduction);
  const int w = static_cast<int>(std::ceil(std::abs(x1 - x0) / k)), h = static_cast<int>(std::ceil(std::abs(y1 - y0) / k));
  if (w <= 0 || h <= 0) return;
  // Sigma converted from logical units to cells of k device pixels: sigma 10 at scale 2 with a
  // reduction of 4 becomes 5.
  const double cellSigma = sigma * scale / k;
  // Only the cells the clip shows, widened by how far the blur and the bilinear enlargement reach:
  // the cells beyond change nothing that is seen.
  double cx0, cy0, cx1, cy1;
  cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
  cairo_user_to_device(cr, &cx0, &cy0);
  cairo_user_to_device(cr, &cx1, &cy1);
  const int reach = boxBlurReach(cellSigma) + 2;
  // Turns a device range into a range of cells, limited to 0..n. With origin 100, k = 4 and a cell
  // sigma of 1 the reach is 5, so a clip from 120 to 180 covers cells 5 to 20 and widens to 0 to
  // 25.
  auto cells = [&](double from, double to, double origin, int n, int& lo, int& hi) {
    lo = std::clamp(static_cast<int>(std::floor((std::min(from, to) - origin) / k)) - reach, 0, n);
    hi = std::clamp(static_cast<int>(std::ceil((std::max(from, to) - origin) / k)) + reach, 0, n);
  };
  int gx0, gx1, gy0, gy1;
  cells(cx0, cx1, left, w, gx0, gx1);
  cells(cy0, cy1, top, h, gy0, gy1);
  if (gx1 <= gx0 || gy1 <= gy0) return;
  // The cells' picture in a buffer kept between frames.
  const int cw = gx1 - gx0, ch = gy1 - gy0;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, cw);
  thread_local std::vector<uint8_t> pixels;
  pixels.resize(static_cast<size_t>(stride) * static_cast<size_t>(ch));
  // The surface borrows the vector's memory, so `pixels` must not be resized while `small` is in
  // use.
  ImageSurface small(cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, cw, ch, stride));
  {
    CairoContext c(small.get());
    cairo_surface_flush(target);
    // A device position X lands at (X - left) / k - gx0: with left 100, k 4 and gx0 3, position
    // 120 comes to 2.
    cairo_translate(c.get(), -gx0, -gy0);
    cairo_scale(c.get(), 1 / k, 1 / k);
    cairo_set_source_surface(c.get(), target, -left, -top);
    // Plain sampling is enough before a blur this wide.
    cairo_pattern_set_filter(cairo_get_source(c.get()), CAIRO_FILTER_BILINEAR);
    // The buffer still holds the previous call's pixels. SOURCE overwrites them, where OVER would
    // let them show through translucent parts.
    cairo_set_operator(c.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(c.get());
  }
  boxBlur(small.get(), cellSigma);
  cairo_save(cr);
  roundedRectPath(cr, {0, 0, s.width, s.height}, radius);
  cairo_clip(cr);
  // One cell is k device pixels, or k / scale user units. Under this scale the picture's place is
  // given in cells, hence the source offset gx0, gy0.
  cairo_scale(cr, k / scale, k / scale);
  cairo_set_source_surface(cr, small.get(), gx0, gy0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  // Repeats the edge cells, since interpolation at the rim would otherwise mix in transparency.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  // Replaces the sharp picture within the clip; with OVER it would show through wherever the
  // blurred one is translucent.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  // Also gives the context back its earlier source, so it no longer refers to the shared pixel
  // buffer.
  cairo_restore(cr);
}

namespace {

// Shadow pictures by shape, colour, blur and scale. A frame draws the same few shadows again and
// again (buttons, cards), so a short list kept in order of use saves filling and blurring them.
struct ShadowKey {
  // Everything that affects the picture's pixels must be part of the key. The shadow's offset is
  // left out because it only moves the finished picture, so shadows differing in nothing else
  // share one.
  double width, height, radius, blur, scale;
  bool circle;
  uint32_t color;
  bool operator==(const ShadowKey&) const = default;
};
struct ShadowPicture {
  ShadowKey key;
  std::unique_ptr<ImageSurface> image;  // device pixels, the shape `pad` in from the top left
};
constexpr size_t kShadowPictures = 32;

// The shape filled in the shadow colour into a padded image, blurred, drawn at its offset.
void paintShadow(cairo_t* cr, Size s, const Decoration& d, const Shadow& sh) {
  double scale = deviceScale(cr);
  // Three sigmas of room on each side for the blur to fade out. A blur of 8 pads by 24, so a 100
  // wide shape at scale 2 needs (100 + 48) * 2 = 296 pixels.
  double pad = std::ceil(sh.blur * 3);
  int w = static_cast<int>(std::ceil((s.width + 2 * pad) * scale));
  int h = static_cast<int>(std::ceil((s.height + 2 * pad) * scale));
  if (w <= 0 || h <= 0) return;
  const ShadowKey key{s.width, s.height, d.radius, sh.blur, scale, d.circle, sh.color.argb};
  thread_local std::list<ShadowPicture> pictures;
  auto it = std::find_if(pictures.begin(), pictures.end(), [&](const ShadowPicture& p) { return p.key == key; });
  if (it != pictures.end()) {
    // Moves the match to the front without copying it. Either branch leaves the wanted picture
    // first, which the drawing below relies on, and the one unused for longest last, where it is
    // dropped.
    pictures.splice(pictures.begin(), pictures, it);
  } else {
    auto img = std::make_unique<ImageSurface>(w, h);
    {
      CairoContext c2(img->get());
      cairo_scale(c2.get(), scale, scale);
      cairo_translate(c2.get(), pad, pad);
      shapePath(c2.get(), s, d);
      sh.color.apply(c2.get());
      cairo_fill(c2.get());
    }
    boxBlur(img->get(), sh.blur * scale);
    pictures.push_front({key, std::move(img)});
    if (pictures.size() > kShadowPictures) pictures.pop_back();
  }
  cairo_save(cr);
  // The shape sits `pad` in from the picture's corner, so stepping back by `pad` puts it exactly
  // at the shadow's offset.
  cairo_translate(cr, sh.offset.x - pad, sh.offset.y - pad);
  cairo_scale(cr, 1 / scale, 1 / scale);
  cairo_set_source_surface(cr, pictures.front().image->get(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace

// Paints from back to front: shadow, fill, gradient, border. Filling uses up the path, so each
// step builds its own. The shadow is made from the full shape, so it also shows through a
// transparent fill.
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
    // The context holds its own reference to the pattern; this releases the one from its creation.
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

// A layer's paint applies transform, clip and group in that order, then draws the children
// directly or through the cached picture. The picture is redrawn whole when cacheValid_ is false
// or the scale differs, and in part when only damaged_ is set.
class LayerNode final : public Node {
 public:
  const LayerProps& p() const { return propsOf<LayerProps>(*this); }
  void update(El e) override {
    Node::update(std::move(e));
    cacheValid_ = false;
  }
  Size layout(const Constraints& c) override {
    Size s = Node::layout(c);
    // Compared with the size the picture was drawn at, so a layout that ends at the same size
    // keeps the picture.
    if (!(s == cachedSize_)) cacheValid_ = false;
    return s;
  }
  void invalidate() { cacheValid_ = false; }
  void invalidate(Bounds area) {
    // Damage adds up to one box around all marked areas. Layers that are no boundary hold no
    // picture and ignore it.
    if (p().repaintBoundary) damaged_ = damaged_.united(area);
  }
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
    // A clear layer goes on even at opacity 0, because its group is used as a mask and the opacity
    // plays no part in it.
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
    // The children are composed as one picture first, so opacity applies once to the whole and
    // overlapping children don't show through each other.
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
    // The right and bottom edges lie outside. Beyond the box, children are still tested when there
    // is a transform and no clip, as they may be painted there.
    if (pt.x < 0 || pt.y < 0 || pt.x >= size.width || pt.y >= size.height) {
      if (!p().transform || p().clip != Clip::none) return false;
    }
    return hitChildren(r, pt);
  }
  // The reverse of localToParent: offset off first, then the inverse transform. With offset 10 and
  // a scale of 2, local 5 maps to 20, and (20 - 10) / 2 gives 5 again. A transform without an
  // inverse yields NAN coordinates.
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
    // Patching pays only for a picture that is otherwise current. In the other cases the full
    // repaint below covers the damage, so it is forgotten either way.
    if (cacheValid_ && cache_ && scale == cacheScale_ && !damaged_.empty()) repaintDamaged(scale);
    damaged_ = {};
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
      // Counts full repaints only; patches by repaintDamaged don't show up here.
      ++paintCounters().boundaryRepaints;
    }
    cairo_save(cr);
    // Cancels the device scale so that the picture's pixels map one to one to device pixels.
    cairo_scale(cr, 1 / scale, 1 / scale);
    cairo_set_source_surface(cr, cache_->get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  // The damaged part of the picture cleared and painted again, on whole device pixels so its
  // edges come out as a full repaint draws them.
  void repaintDamaged(double scale) {
    Bounds b = damaged_.intersected(Bounds::of({0, 0, size.width, size.height}));
    if (b.empty()) return;
    CairoContext c2(cache_->get());
    // Rounded outwards: a damage from 3.3 to 7.2 at scale 1.5 is 4.95 to 10.8 in pixels and
    // becomes 4 to 11.
    cairo_rectangle(c2.get(), std::floor(b.x0 * scale), std::floor(b.y0 * scale),
                    std::ceil(b.x1 * scale) - std::floor(b.x0 * scale), std::ceil(b.y1 * scale) - std::floor(b.y0 * scale));
    cairo_clip(c2.get());
    // The old pixels must go first, or translucent content would be laid over itself and darken.
    // The operator is set back to OVER before the children paint with this context.
    cairo_set_operator(c2.get(), CAIRO_OPERATOR_CLEAR);
    cairo_paint(c2.get());
    cairo_set_operator(c2.get(), CAIRO_OPERATOR_OVER);
    cairo_scale(c2.get(), scale, scale);
    Node::paint(c2.get());
    cairo_surface_flush(cache_->get());
  }
  std::unique_ptr<ImageSurface> cache_;
  Bounds damaged_;  // local coordinates; painted again at the next paint of a valid picture
  double cacheScale_ = 0;
  Size cachedSize_;
  bool cacheValid_ = false;
};

// Blurs before painting its children, so they stay sharp on top. The paint extent includes the
// node's own rectangle because the blur changes it even where no child reaches.
class BackdropNode : public Node {
 public:
  Bounds measurePaintExtent() const override {
    return childrenExtent().united(Bounds::of({0, 0, size.width, size.height}));
  }
  void paint(cairo_t* cr) override {
    const auto& bp = propsOf<BackdropBlurProps>(*this);
    paintBackdropBlur(cr, size, bp.sigma, bp.radius, 1);
    Node::paint(cr);
  }
};

class CustomPaintNode : public Node {
 public:
  Size layout(const Constraints& c) override {
    const auto& cp = propsOf<CustomPaintProps>(*this);
    // With a child, the child's layout decides the size and the size in the props is ignored.
    if (!children.empty()) return Node::layout(c);
    return c.constrain(cp.size);
  }
  void paint(cairo_t* cr) override {
    const auto& cp = propsOf<CustomPaintProps>(*this);
    if (cp.painter) {
      // Each painter runs between save and restore, so the transforms, clips or colours it sets
      // don't leak into the children or the other painter.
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
  // The pointer reaches into the element the node currently shows, so it should not be kept past
  // the node's next update.
  return l ? &l->p() : nullptr;
}
El backdropBlur(BackdropBlurProps p) { return makeElement<BackdropBlurProps, BackdropNode>(std::move(p)); }
El customPaint(CustomPaintProps p) { return makeElement<CustomPaintProps, CustomPaintNode>(std::move(p)); }

void invalidateBoundaries(Node* n) {
  // Continues past the first boundary, since an outer boundary's picture contains the inner one's
  // pixels and would go stale too.
  for (; n; n = n->parent)
    if (auto* l = exactly<LayerNode>(n)) l->invalidate();
}

Rect invalidateBoundaries(Node* n, Rect area) {
  Bounds b = Bounds::of(area);
  for (; n; n = n->parent) {
    // Done before the mapping below, because a boundary gathers damage in its own local
    // coordinates.
    if (auto* l = exactly<LayerNode>(n)) l->invalidate(b);
    // The corners through the node's offset and transform: the box holding them in the parent.
    Bounds up{kInfinity, kInfinity, -kInfinity, -kInfinity};
    // All four corners are needed, as a rotation can make any of them the outermost. With offset
    // (10, 20) and a scale of 2, the area from (0, 0) to (5, 5) becomes (10, 20) to (20, 30).
    for (Point c : {Point{b.x0, b.y0}, Point{b.x1, b.y0}, Point{b.x0, b.y1}, Point{b.x1, b.y1}}) {
      Point q = n->localToParent(c);
      up = {std::min(up.x0, q.x), std::min(up.y0, q.y), std::max(up.x1, q.x), std::max(up.y1, q.y)};
    }
    b = up;
  }
  return {b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0};
}

namespace {
// Cairo hands over the PNG in pieces, so each call appends to the vector passed as the closure.
cairo_status_t appendPngBytes(void* out, const unsigned char* data, unsigned int length) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(out);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

std::optional<std::vector<uint8_t>> boundaryPng(Node& boundary, double ratio) {
  const int w = static_cast<int>(std::ceil(boundary.size.width * ratio));
  const int h = static_cast<int>(std::ceil(boundary.size.height * ratio));
  if (w < 1 || h < 1) return std::nullopt;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  std::vector<uint8_t> png;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    cairo_t* cr = cairo_create(image);
    cairo_scale(cr, ratio, ratio);
    // Painting the children rather than the boundary bypasses its cached picture along with its
    // own opacity, clip, transform and blend. Boundaries further down still use theirs.
    for (auto& child : boundary.children) {
      cairo_save(cr);
      cairo_translate(cr, child->offset.x, child->offset.y);
      child->paint(cr);
      cairo_restore(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(image);
    // A failed write may leave some bytes behind; clearing them makes the result nothing instead
    // of a truncated PNG.
    if (cairo_surface_write_to_png_stream(image, appendPngBytes, &png) != CAIRO_STATUS_SUCCESS) png.clear();
  }
  cairo_surface_destroy(image);
  if (png.empty()) return std::nullopt;
  return png;
}

}  // namespace plumo::ui
