// Value types of the element layer: points, sizes, rectangles, insets, box constraints, colours
// and 2-D affine matrices. Units are logical pixels; the device scale is applied at the surface.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <cairo.h>

namespace plumo::ui {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Point {
  double x = 0, y = 0;
  Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  Point operator-(Point o) const { return {x - o.x, y - o.y}; }
  Point operator*(double s) const { return {x * s, y * s}; }
  bool operator==(const Point&) const = default;
  double distance() const { return std::hypot(x, y); }
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  Point origin() const { return {x, y}; }
  Size size() const { return {width, height}; }
  Point center() const { return {x + width / 2, y + height / 2}; }
  bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < right() && p.y < bottom(); }
  bool overlaps(const Rect& o) const {
    return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom();
  }
  Rect translated(Point d) const { return {x + d.x, y + d.y, width, height}; }
};

// An area by its edges, which may be empty or unbounded: where a subtree may paint.
struct Bounds {
  double x0 = kInfinity, y0 = kInfinity, x1 = -kInfinity, y1 = -kInfinity;  // empty

  static Bounds of(const Rect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }
  static Bounds unbounded() { return {-kInfinity, -kInfinity, kInfinity, kInfinity}; }
  bool operator==(const Bounds&) const = default;
  bool empty() const { return !(x0 < x1 && y0 < y1); }
  bool bounded() const { return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1); }
  Bounds united(const Bounds& o) const {
    if (empty()) return o;
    if (o.empty()) return *this;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
  }
  Bounds intersected(const Bounds& o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
  Bounds translated(Point d) const { return {x0 + d.x, y0 + d.y, x1 + d.x, y1 + d.y}; }
  // Grows each edge by d; a zero-area box grows too, only the empty value stays empty.
  Bounds inflated(double d) const {
    return x0 <= x1 && y0 <= y1 ? Bounds{x0 - d, y0 - d, x1 + d, y1 + d} : *this;
  }
  bool overlaps(const Bounds& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

struct Insets {
  double left = 0, top = 0, right = 0, bottom = 0;
  static Insets all(double v) { return {v, v, v, v}; }
  static Insets symmetric(double h, double v) { return {h, v, h, v}; }
  double horizontal() const { return left + right; }
  double vertical() const { return top + bottom; }
  bool operator==(const Insets&) const = default;
};

// Box constraints: the child picks a size within [min, max] on each axis.
struct Constraints {
  double minWidth = 0, maxWidth = kInfinity, minHeight = 0, maxHeight = kInfinity;

  static Constraints tight(Size s) { return {s.width, s.width, s.height, s.height}; }
  static Constraints loose(Size s) { return {0, s.width, 0, s.height}; }
  bool operator==(const Constraints&) const = default;

  double clampWidth(double w) const { return std::clamp(w, minWidth, std::max(minWidth, maxWidth)); }
  double clampHeight(double h) const { return std::clamp(h, minHeight, std::max(minHeight, maxHeight)); }
  Size constrain(Size s) const { return {clampWidth(s.width), clampHeight(s.height)}; }
  Size biggest() const {
    return {std::isfinite(maxWidth) ? maxWidth : minWidth, std::isfinite(maxHeight) ? maxHeight : minHeight};
  }
  Size smallest() const { return {minWidth, minHeight}; }
  Constraints loosened() const { return {0, maxWidth, 0, maxHeight}; }
  Constraints deflate(const Insets& in) const {
    auto sub = [](double v, double d) { return std::max(0.0, v - d); };
    return {sub(minWidth, in.horizontal()), sub(maxWidth, in.horizontal()), sub(minHeight, in.vertical()),
            sub(maxHeight, in.vertical())};
  }
  // These constraints narrowed to lie inside `outer`.
  Constraints enforce(const Constraints& outer) const {
    return {std::clamp(minWidth, outer.minWidth, outer.maxWidth), std::clamp(maxWidth, outer.minWidth, outer.maxWidth),
            std::clamp(minHeight, outer.minHeight, outer.maxHeight),
            std::clamp(maxHeight, outer.minHeight, outer.maxHeight)};
  }
  Constraints tightenWidth(double w) const {
    double c = clampWidth(w);
    return {c, c, minHeight, maxHeight};
  }
  Constraints tightenHeight(double h) const {
    double c = clampHeight(h);
    return {minWidth, maxWidth, c, c};
  }
};

// 32-bit ARGB, the form colours are given in everywhere in the app.
struct Color {
  uint32_t argb = 0;
  constexpr Color() = default;
  constexpr Color(uint32_t v) : argb(v) {}  // NOLINT: colours are written as 0xAARRGGBB literals
  double a() const { return ((argb >> 24) & 0xFF) / 255.0; }
  double r() const { return ((argb >> 16) & 0xFF) / 255.0; }
  double g() const { return ((argb >> 8) & 0xFF) / 255.0; }
  double b() const { return (argb & 0xFF) / 255.0; }
  bool transparent() const { return (argb >> 24) == 0; }
  Color withOpacity(double o) const {
    auto alpha = static_cast<uint32_t>(std::lround(std::clamp(o, 0.0, 1.0) * 255.0));
    return Color((argb & 0x00FFFFFFu) | (alpha << 24));
  }
  bool operator==(const Color&) const = default;
  void apply(cairo_t* cr) const { cairo_set_source_rgba(cr, r(), g(), b(), a()); }
};

// A 2-D affine transform (cairo's layout: x' = xx*x + xy*y + x0, y' = yx*x + yy*y + y0).
struct Matrix {
  cairo_matrix_t m{1, 0, 0, 1, 0, 0};
  static Matrix identity() { return {}; }
  static Matrix translation(double dx, double dy) {
    Matrix r;
    cairo_matrix_init_translate(&r.m, dx, dy);
    return r;
  }
  static Matrix scaling(double sx, double sy) {
    Matrix r;
    cairo_matrix_init_scale(&r.m, sx, sy);
    return r;
  }
  static Matrix rotation(double radians) {
    Matrix r;
    cairo_matrix_init_rotate(&r.m, radians);
    return r;
  }
  static Matrix of(double xx, double yx, double xy, double yy, double x0, double y0) {
    Matrix r;
    cairo_matrix_init(&r.m, xx, yx, xy, yy, x0, y0);
    return r;
  }
  // this applied first, then `after`.
  Matrix then(const Matrix& after) const {
    Matrix r;
    cairo_matrix_multiply(&r.m, &m, &after.m);
    return r;
  }
  Point apply(Point p) const {
    cairo_matrix_transform_point(&m, &p.x, &p.y);
    return p;
  }
  // The box around the transformed area; unbounded stays unbounded.
  Bounds map(const Bounds& b) const {
    if (b.empty()) return b;
    if (!b.bounded()) return Bounds::unbounded();
    Bounds r;
    for (Point c : {Point{b.x0, b.y0}, Point{b.x1, b.y0}, Point{b.x0, b.y1}, Point{b.x1, b.y1}}) {
      Point q = apply(c);
      r = {std::min(r.x0, q.x), std::min(r.y0, q.y), std::max(r.x1, q.x), std::max(r.y1, q.y)};
    }
    return r.bounded() ? r : Bounds::unbounded();
  }
  // False when the matrix is singular (a zero scale): nothing maps back.
  bool invert(Matrix& out) const {
    out = *this;
    return cairo_matrix_invert(&out.m) == CAIRO_STATUS_SUCCESS;
  }
};

}  // namespace plumo::ui
