// Painting: decorations (fill, gradient, border, rounded corners, blurred shadows), layers
// (opacity, clip, transform, blend mode, cached repaint boundary), backdrop blur and custom painters.
#pragma once
#include <cstdint>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/element.h"

namespace plumo::ui {

struct GradientStop {
  double at{};  // 0..1 along the gradient line
  Color color{};
};
// A linear gradient from `begin` to `end`, both given as fractions of the box (0,0 top-left).
struct LinearGradient {
  Point begin{0, 0}, end{1, 1};
  std::vector<GradientStop> stops{};
};
inline std::shared_ptr<const LinearGradient> linearGradient(Point begin, Point end, std::vector<GradientStop> stops) {
  return std::make_shared<const LinearGradient>(LinearGradient{begin, end, std::move(stops)});
}
struct Shadow {
  Color color = 0x33000000;
  Point offset{0, 2};
  double blur = 8;  // sigma in logical pixels
};
struct Decoration {
  Color color{};                            // fill; transparent = none
  std::shared_ptr<const LinearGradient> gradient{};  // drawn over the fill; see linearGradient()
  Color borderColor{};
  double borderWidth = 0;
  double radius = 0;
  bool circle = false;  // an ellipse inscribed in the box instead of a rectangle
  std::optional<Shadow> shadow{};  // a blurred drop shadow under the shape
  bool empty() const {
    return color.transparent() && !gradient && (borderWidth <= 0 || borderColor.transparent()) && !shadow;
  }
};

void roundedRectPath(cairo_t* cr, Rect r, double radius);
void paintDecoration(cairo_t* cr, Size s, const Decoration& d);
// Three box passes approximating a Gaussian of `sigma` (device pixels), in place.
void boxBlur(cairo_surface_t* image, double sigma);
// How many pixels away from a pixel boxBlur takes its values from.
int boxBlurReach(double sigma);
// Replaces what was painted under the rounded rectangle (0, 0, s) with a Gaussian blur of it (sigma
// in logical pixels), worked out only where the clip shows it. With a reduction above 1 the blur
// runs on a copy that many times smaller, enlarged again bilinearly: a blur this wide keeps no
// finer detail anyway.
void paintBackdropBlur(cairo_t* cr, Size s, double sigma, double radius, double reduction = 1);

enum class BlendMode { normal, multiply, clear, screen };
enum class Clip { none, rect, rounded, oval };

struct LayerProps {
  double opacity = 1;
  Clip clip = Clip::none;
  double clipRadius = 0;
  std::optional<Matrix> transform{};  // applied about the node's top-left
  BlendMode blend = BlendMode::normal;
  bool repaintBoundary = false;  // paint the child once into a cached surface
  El child{};
};
El layer(LayerProps p);
// The props of the layer `n` shows, or null when it is no layer.
const LayerProps* layerPropsOf(const Node& n);
// A repaint boundary's children drawn afresh (not its cached picture) at `ratio` pixels a point, as
// PNG bytes; nothing when it has no size or no PNG could be made.
std::optional<std::vector<uint8_t>> boundaryPng(Node& boundary, double ratio = 1);
inline El opacity(double o, El child) { return layer({.opacity = o, .child = std::move(child)}); }
inline El clipRounded(double radius, El child) {
  return layer({.clip = Clip::rounded, .clipRadius = radius, .child = std::move(child)});
}
inline El transform(Matrix m, El child) { return layer({.transform = m, .child = std::move(child)}); }
inline El repaintBoundary(El child) { return layer({.repaintBoundary = true, .child = std::move(child)}); }

// Blurs what was painted beneath this element's rectangle (a frosted pane), then paints the child.
struct BackdropBlurProps {
  double sigma = 10;
  double radius = 0;  // corner radius of the blurred area
  El child{};
};
El backdropBlur(BackdropBlurProps p);

// Custom painting: `painter` draws in local coordinates at the laid-out size.
using Painter = std::function<void(cairo_t*, Size)>;
struct CustomPaintProps {
  Painter painter{};
  Size size{};               // preferred size when there is no child
  Painter foreground{};      // drawn after the child
  El child{};
};
El customPaint(CustomPaintProps p);

// Paint statistics of repaint boundaries, for tests of the cache.
struct PaintCounters {
  int boundaryRepaints = 0;
};
PaintCounters& paintCounters();
// Drops the cached pictures of every repaint boundary from n up to the root.
void invalidateBoundaries(Node* n);
// Marks `area` of n (its local coordinates) for repaint in every boundary's picture from n up:
// only that part of each is painted again. Returns the area in root coordinates.
Rect invalidateBoundaries(Node* n, Rect area);

}  // namespace plumo::ui
