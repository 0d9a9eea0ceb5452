#include "canvas/painting/live_ink.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plumo::canvas {
namespace {

// Room around a segment for its antialiased edge.
constexpr double kEdge = 2;

bool samePoint(const app::SP& a, const app::SP& b) { return a.x == b.x && a.y == b.y && a.w == b.w; }

void grow(InkRect& r, double x0, double y0, double x1, double y1) {
  if (r.left >= r.right) {
    r = {x0, y0, x1, y1};
    return;
  }
  r.left = std::min(r.left, x0), r.top = std::min(r.top, y0);
  r.right = std::max(r.right, x1), r.bottom = std::max(r.bottom, y1);
}

// What drawing point i changes on the image: the first point's dot, or the segment from the point
// before, as wide as the ink program draws it (the two points' radii together), with its edge.
InkRect pointBox(const std::vector<app::SP>& pts, size_t i, double s) {
  const app::SP& b = pts[i];
  if (i == 0) {
    const double r = b.w * s + kEdge;
    return {b.x * s - r, b.y * s - r, b.x * s + r, b.y * s + r};
  }
  const app::SP& a = pts[i - 1];
  const double half = std::max((a.w + b.w) * s, 0.1) / 2 + kEdge;
  return {std::min(a.x, b.x) * s - half, std::min(a.y, b.y) * s - half, std::max(a.x, b.x) * s + half,
          std::max(a.y, b.y) * s + half};
}

void grow(InkRect& r, const InkRect& by) { grow(r, by.left, by.top, by.right, by.bottom); }

}  // namespace

bool LiveInk::startImage(const Look& look) {
  if (image_ && look.width == look_.width && look.height == look_.height && look.ratio == look_.ratio) {
    if (!(look == look_)) look_ = look, restart();
    return true;
  }
  draw_.reset();
  image_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(look.width * look.ratio)),
                                          static_cast<int>(std::ceil(look.height * look.ratio))));
  if (cairo_surface_status(image_.get()) != CAIRO_STATUS_SUCCESS) {
    image_.reset();
    return false;
  }
  cairo_surface_set_device_scale(image_.get(), look.ratio, look.ratio);
  draw_.reset(cairo_create(image_.get()));
  look_ = look;
  drawn_.clear();
  dirty_ = {};
  ++restarts_;
  return true;
}

void LiveInk::restart() {
  if (dirty_.left < dirty_.right) {
    // Only what the last stroke covered is cleared: the rest of the image is still empty.
    cairo_t* cr = draw_.get();
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr, std::floor(dirty_.left), std::floor(dirty_.top), std::ceil(dirty_.right) - std::floor(dirty_.left),
                    std::ceil(dirty_.bottom) - std::floor(dirty_.top));
    cairo_fill(cr);
    cairo_restore(cr);
  }
  drawn_.clear();
  dirty_ = {};
  ++restarts_;
}

void LiveInk::drawFrom(size_t first, const std::vector<app::SP>& pts) {
  cairo_t* cr = draw_.get();
  const double s = look_.scale;
  // Opaque: the image is painted at the ink's alpha as a whole.
  setSourceRgbOpacity(cr, look_.color, 1.0);
  if (first == 0) {
    const app::SP& p = pts[0];
    const double r = p.w * s;
    cairo_new_path(cr);
    cairo_arc(cr, p.x * s, p.y * s, r, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    grow(dirty_, pointBox(pts, 0, s));
    first = 1;
  }
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (size_t i = first; i < pts.size(); ++i) {
    const app::SP &a = pts[i - 1], &b = pts[i];
    // As wide as the ink program draws it: the two points' radii together.
    const double width = std::max((a.w + b.w) * s, 0.1);
    cairo_move_to(cr, a.x * s, a.y * s);
    cairo_line_to(cr, b.x * s, b.y * s);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
    grow(dirty_, pointBox(pts, i, s));
  }
  cairo_surface_flush(image_.get());
}

LiveInk::Look LiveInk::lookOf(double width, double height, const PagePainter& look, double ratio) {
  return {width, height, look.scale, ratio,
          inkAlpha(look.brush.preset().opacity, look.brush.tool == app::BrushTool::pencil), look.brush.color};
}

InkRect LiveInk::damage(double width, double height, const std::vector<app::SP>& points,
                        const PagePainter& look) const {
  InkRect out = shown_;
  if (points.empty()) return out;
  // The outline of a stroke drawn whole depends on all its points.
  if (!look.inkProgram) return {0, 0, width, height};
  const Look wanted = lookOf(width, height, look, look_.ratio);
  const bool extends = image_ && wanted == look_ && points.size() >= drawn_.size() &&
                       std::equal(drawn_.begin(), drawn_.end(), points.begin(), samePoint);
  // An extended image keeps its pixels: only the points it adds change any. Otherwise what was shown
  // goes and the whole stroke comes.
  size_t first = 0;
  if (extends) out = {}, first = drawn_.size();
  for (size_t i = first; i < points.size(); ++i) grow(out, pointBox(points, i, look.scale));
  return out;
}

void LiveInk::paint(cairo_t* cr, double width, double height, const std::vector<app::SP>& points,
                    const PagePainter& look) {
  shown_ = {};
  if (points.empty() || !(width > 0) || !(height > 0)) return;
  if (!look.inkProgram) {
    PagePainter whole = look;
    whole.strokes = nullptr;
    whole.live = &points;
    whole.paper = false;
    whole.paint(cr, width, height);
    shown_ = {0, 0, width, height};
    return;
  }
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(cairo_get_target(cr), &sx, &sy);
  if (!startImage(lookOf(width, height, look, std::clamp(sx, 1.0, 2.0)))) return;
  const bool extends = points.size() >= drawn_.size() &&
                       std::equal(drawn_.begin(), drawn_.end(), points.begin(), samePoint);
  if (!extends) restart();
  if (points.size() > drawn_.size()) {
    drawFrom(drawn_.size(), points);
    drawn_.insert(drawn_.end(), points.begin() + static_cast<std::ptrdiff_t>(drawn_.size()), points.end());
  }
  if (dirty_.left >= dirty_.right) return;
  shown_ = dirty_;
  cairo_save(cr);
  cairo_rectangle(cr, std::floor(dirty_.left), std::floor(dirty_.top), std::ceil(dirty_.right) - std::floor(dirty_.left),
                  std::ceil(dirty_.bottom) - std::floor(dirty_.top));
  cairo_clip(cr);
  cairo_set_source_surface(cr, image_.get(), 0, 0);
  cairo_paint_with_alpha(cr, look_.alpha);
  cairo_restore(cr);
}

}  // namespace plumo::canvas
