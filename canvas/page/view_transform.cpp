/*
 * Computes the matrices that scroll, drag and pinch the page column, and holds the current one.
 * The moves are pure functions that return a new matrix; listeners hear of it only once it is
 * passed to set. Scrolling limits vertical translation alone, while the viewer's moves limit both
 * axes.
 */
#include "canvas/page/view_transform.h"

#include <algorithm>
#include <cmath>

namespace plumo::canvas {

void ViewTransform::set(const ui::Matrix& m) {
  value_ = m;
  listeners_.notify();
}

double zoomOf(const ui::Matrix& m) {
  double sx = std::hypot(m.m.xx, m.m.yx);
  double sy = std::hypot(m.m.xy, m.m.yy);
  double z = std::max(sx, sy);
  return z > 0 ? z : 1;
}

std::optional<ui::Point> toContent(const ui::Matrix& m, ui::Point viewport) {
  ui::Matrix inv;
  if (!m.invert(inv)) return std::nullopt;
  return inv.apply(viewport);
}

int visiblePageAt(int n, double pitch, double ty, double viewHeight, double zoom) {
  if (pitch <= 0 || n < 1) return 0;
  if (zoom <= 0) zoom = 1;
  // Undoes the translation and zoom at mid-viewport: with height 800, ty -1500, zoom 1 and pitch
  // 1020, 1900 / 1020 floors to index 1.
  double page = std::floor((viewHeight / 2 - ty) / zoom / pitch);
  return static_cast<int>(std::clamp(page, 0.0, static_cast<double>(n - 1)));
}

ui::Matrix scrolledBy(const ui::Matrix& m, double dy, const ColumnMetrics& c) {
  if (dy == 0) return m;
  ui::Matrix next = m.then(ui::Matrix::translation(0, dy));
  if (c.pageHeight > 0 && c.viewHeight > 0) {
    int n = std::max(c.pages, 0);
    // Three pages of 1000 with gaps of 20 at zoom 0.5 take 1520 pixels, so in a view of 800 the
    // translation stays between -720 and 0.
    double column = (n * c.pageHeight + std::max(n - 1, 0) * c.pageGap) * zoomOf(m);
    double r = column - c.viewHeight;
    next.m.y0 = r > 0 ? std::clamp(next.m.y0, -r, 0.0) : 0;
  }
  return next;
}

namespace {

// The translation on one axis that keeps the viewport within the content and its margins; the
// previous one when the viewport is wider than that boundary.
double clampAxis(double t, double previous, double scale, double viewport, double content, double margin) {
  // With viewport 800, content 1000 and margin 50, scale 1 allows -250 to 50. Scale 0.5 gives lo
  // 275 above hi 25, a range std::clamp does not accept.
  double lo = viewport - (content + margin) * scale;
  double hi = margin * scale;
  if (lo > hi) return previous;
  return std::clamp(t, lo, hi);
}

ui::Matrix clampedTo(ui::Matrix next, const ui::Matrix& previous, const ViewerBounds& b) {
  next.m.x0 = clampAxis(next.m.x0, previous.m.x0, next.m.xx, b.viewport.width, b.content.width, b.marginX);
  next.m.y0 = clampAxis(next.m.y0, previous.m.y0, next.m.yy, b.viewport.height, b.content.height, b.marginY);
  return next;
}

}  // namespace

ui::Matrix viewerPanned(const ui::Matrix& m, ui::Point delta, const ViewerBounds& b) {
  if (delta == ui::Point{}) return m;
  return clampedTo(m.then(ui::Matrix::translation(delta.x, delta.y)), m, b);
}

ui::Matrix viewerScaled(const ui::Matrix& m, double factor, ui::Point focal, const ViewerBounds& b) {
  double current = zoomOf(m);
  // Below this scale the boundary could no longer cover the viewport.
  double cover = 0;
  if (b.content.width + 2 * b.marginX > 0) cover = b.viewport.width / (b.content.width + 2 * b.marginX);
  if (b.content.height + 2 * b.marginY > 0)
    cover = std::max(cover, b.viewport.height / (b.content.height + 2 * b.marginY));
  // The cap keeps lo from passing the upper bound of the clamp below, however large the viewport
  // is.
  double lo = std::min(std::max(ViewerBounds::kMinScale, cover), ViewerBounds::kMaxScale);
  double target = std::clamp(current * factor, lo, ViewerBounds::kMaxScale);
  auto anchor = toContent(m, focal);
  if (!anchor) return m;
  ui::Matrix next = ui::Matrix::of(target, 0, 0, target, focal.x - anchor->x * target, focal.y - anchor->y * target);
  // There is no earlier translation to fall back on at the new scale, so an axis that cannot be
  // clamped keeps the one that holds the focal point still.
  return clampedTo(next, next, b);
}

}  // namespace plumo::canvas
