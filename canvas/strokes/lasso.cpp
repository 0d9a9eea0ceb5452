/*
 * Turns pointer input into a lasso path or a drag of the selected strokes, and draws both. A
 * gesture runs through start, update and end: start picks between grabbing the selection and
 * beginning a new path, and end either returns a move request or selects the strokes that the path
 * caught. The selection is a list of indices into the live page's strokes, so it must be renewed
 * when the page's list changes order, which moved does after a move. The path and the selected
 * list are shared immutable snapshots that a painter can keep while the selection goes on
 * changing.
 */
#include "canvas/strokes/lasso.h"

#include <algorithm>
#include <cmath>

#include "canvas/painting/page_painter.h"

namespace plumo::canvas {

bool pointInPolygon(LassoPoint p, const LassoPath& poly) {
  bool inside = false;
  const size_t n = poly.size();
  // j trails i by one and starts at the last point, which closes the polygon. With no points n - 1
  // wraps around, but the loop body never runs.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const LassoPoint& pi = poly[i];
    const LassoPoint& pj = poly[j];
    // The first test needs the edge's ends on different sides of p.y, so the division never sees a
    // horizontal edge. For (5, 5) in a square from 0 to 10, the edge at x = 10 flips the flag and
    // the one at x = 0 does not: inside.
    if ((pi.y > p.y) != (pj.y > p.y) && p.x < pi.x + (pj.x - pi.x) * (p.y - pi.y) / (pj.y - pi.y)) inside = !inside;
  }
  return inside;
}

namespace {

struct Bounds {
  // The box starts inside out, so the first point sets all four sides and a box of no points
  // contains nothing.
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  bool contains(double x, double y) const { return x >= minX && x <= maxX && y >= minY && y <= maxY; }
};

Bounds boundsOf(const LassoPath& path) {
  Bounds b;
  for (const auto& p : path) {
    b.minX = std::min(b.minX, p.x), b.maxX = std::max(b.maxX, p.x);
    b.minY = std::min(b.minY, p.y), b.maxY = std::max(b.maxY, p.y);
  }
  return b;
}

// Points outside the lasso's box cannot be inside it: only the others walk the polygon.
bool strokeInBoundedLasso(const app::CommittedStroke& stroke, const LassoPath& path, const Bounds& box) {
  return std::any_of(stroke.points.begin(), stroke.points.end(), [&](const app::SP& s) {
    return box.contains(s.x, s.y) && pointInPolygon({s.x, s.y}, path);
  });
}

}  // namespace

bool strokeInLasso(const app::CommittedStroke& stroke, const LassoPath& path) {
  if (path.size() <= 2) return false;
  return strokeInBoundedLasso(stroke, path, boundsOf(path));
}

void LassoPainter::paint(cairo_t* cr, double, double) const {
  const bool anySelected = selected && !selected->empty();
  const bool drawPath = path && path->size() > 1;
  if (!drawPath && !anySelected) return;
  cairo_save(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  if (drawPath) {
    // The path is in page units and multiplied by `scale` here, while line widths stay in output
    // units. It ignores dragOffset: the boxes follow a drag, and the path jumps after them when
    // end shifts it.
    cairo_new_path(cr);
    cairo_move_to(cr, path->front().x * scale, path->front().y * scale);
    for (size_t i = 1; i < path->size(); ++i) cairo_line_to(cr, (*path)[i].x * scale, (*path)[i].y * scale);
    if (closed) cairo_close_path(cr);
    if (closed && anySelected) {
      setSourceArgb(cr, kLassoFillColor);
      // Preserve keeps the path alive for the outline stroked next.
      cairo_fill_preserve(cr);
    }
    setSourceArgb(cr, kLassoLineColor);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
  }
  if (anySelected) {
    for (const app::StrokeRef& s : *selected) {
      if (s->points.empty()) continue;
      double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
      for (const app::SP& p : s->points) {
        // The margin is the point's width scaled plus 4: width 3 at scale 2 pads by 10.
        double x = (p.x + dragOffset.x) * scale, y = (p.y + dragOffset.y) * scale, pad = p.w * scale + 4;
        minX = std::min(minX, x - pad), maxX = std::max(maxX, x + pad);
        minY = std::min(minY, y - pad), maxY = std::max(maxY, y + pad);
      }
      cairo_new_path(cr);
      cairo_rectangle(cr, minX, minY, maxX - minX, maxY - minY);
      setSourceArgb(cr, kSelectionBoxLineColor);
      cairo_set_line_width(cr, 2.0);
      cairo_stroke_preserve(cr);
      setSourceArgb(cr, kSelectionBoxFillColor);
      cairo_fill(cr);
    }
  }
  cairo_restore(cr);
}

bool LassoPainter::shouldRepaint(const LassoPainter& old) const {
  // The pointers are compared, not the contents, so a change shows only if it arrives in a new
  // object; setPath and painter keep to that.
  return !(old.path == path && old.selected == selected && old.dragOffset == dragOffset && old.closed == closed);
}

void LassoSelection::setSelection(std::vector<int> s) { selection_ = std::move(s); }

void LassoSelection::start(std::optional<PageHit> p) {
  if (!p) return;
  if (!selection_.empty()) {
    for (const app::StrokeRef& s : selectedStrokes()) {
      for (const app::SP& q : s->points) {
        // Measured to the points, not the segments between them. A press 25 away grabs the
        // selection; one exactly 30 away does not.
        if (std::hypot(q.x - p->x, q.y - p->y) < kGrabDistance) {
          dragging_ = true;
          dragFrom_ = {p->x, p->y};
          dragOffset_ = {};
          return;
        }
      }
    }
    // Must come before livePage_ changes, or the old indices would be read against another page's
    // list.
    clear();
  }
  livePage_ = p->page;
  setPath({{p->x, p->y}});
  closed_ = false;
}

void LassoSelection::update(std::optional<PageHit> p) {
  if (!p) return;
  if (dragging_) {
    // Taken from the press position each time rather than summed, so skipped updates cause no
    // drift.
    dragOffset_ = {p->x - dragFrom_.x, p->y - dragFrom_.y};
    return;
  }
  // A lasso never spans two pages.
  if (p->page != livePage_) return;
  // Copied because the current path is const and a painter may still hold it.
  LassoPath next = *path_;
  next.push_back({p->x, p->y});
  setPath(std::move(next));
}

std::optional<MoveSelection> LassoSelection::end() {
  if (dragging_) {
    dragging_ = false;
    // Reads the offset and zeroes it in one step, so the boxes do not keep the drag's shift after
    // the gesture.
    LassoPoint d = std::exchange(dragOffset_, LassoPoint{});
    if (d.x == 0 && d.y == 0) return std::nullopt;
    LassoPath shifted = *path_;
    for (auto& q : shifted) q.x += d.x, q.y += d.y;
    setPath(std::move(shifted));
    // The request carries the selection as it stands; `moving` counts what is valid in it.
    // Selection {2, 2, 5, 9} on a page of 6 strokes gives 2.
    MoveSelection m{livePage_, selection_, d.x, d.y, 0};
    // Stale indices (after an undo, say) are skipped by the hub; only the rest move.
    const int size = static_cast<int>(strokesOf_(livePage_).size());
    std::vector<int> distinct;
    for (int i : selection_)
      if (i >= 0 && i < size && std::find(distinct.begin(), distinct.end(), i) == distinct.end()) distinct.push_back(i);
    m.moving = static_cast<int>(distinct.size());
    return m;
  }
  if (path_->size() > 2) {
    const app::StrokeList& list = strokesOf_(livePage_);
    std::vector<int> hit;
    const Bounds box = boundsOf(*path_);
    for (size_t i = 0; i < list.size(); ++i)
      if (strokeInBoundedLasso(*list[i], *path_, box)) hit.push_back(static_cast<int>(i));
    closed_ = true;
    if (hit.empty()) setPath({});
    setSelection(std::move(hit));
  } else {
    setPath({});
  }
  return std::nullopt;
}

void LassoSelection::moved(const MoveSelection& m) {
  // Relies on the moved strokes now being the last ones in the list: 10 strokes with 3 moved
  // selects 7, 8 and 9. A list shorter than that leaves nothing selected.
  int n = static_cast<int>(strokesOf_(m.page).size()) - m.moving;
  std::vector<int> s;
  if (n >= 0)
    for (int i = 0; i < m.moving; ++i) s.push_back(n + i);
  setSelection(std::move(s));
}

std::optional<CopySelection> LassoSelection::copySelected() {
  const app::StrokeList& list = strokesOf_(livePage_);
  if (list.empty()) return std::nullopt;
  CopySelection c{livePage_, {}};
  for (int i : selection_) {
    if (i < 0 || i >= static_cast<int>(list.size())) continue;
    c.copies.push_back(app::makeStroke(list[static_cast<size_t>(i)]->shiftedBy(kCopyOffset, kCopyOffset)));
  }
  if (c.copies.empty()) return std::nullopt;
  // Selects the places that the copies will take once they are appended: 5 strokes and 2 copies
  // give 5 and 6. Until then selectedStrokes drops these indices as out of range.
  const int m = static_cast<int>(list.size());
  std::vector<int> s;
  for (int i = 0; i < static_cast<int>(c.copies.size()); ++i) s.push_back(m + i);
  setSelection(std::move(s));
  return c;
}

std::optional<DeleteSelection> LassoSelection::deleteSelected() {
  // Saved first, because clear empties the selection; it leaves livePage_ alone, so the request
  // still names the right page.
  std::vector<int> indices = selection_;
  clear();
  if (indices.empty()) return std::nullopt;
  return DeleteSelection{livePage_, std::move(indices)};
}

void LassoSelection::clear() {
  // An empty path keeps its object, so clearing twice does not count as a change for
  // shouldRepaint.
  if (!path_->empty()) setPath({});
  closed_ = false;
  selection_.clear();
  dragOffset_ = {};
  dragging_ = false;
}

app::StrokeList LassoSelection::selectedStrokes() const {
  const app::StrokeList& list = strokesOf_(livePage_);
  app::StrokeList out;
  for (int i : selection_)
    if (i >= 0 && i < static_cast<int>(list.size())) out.push_back(list[static_cast<size_t>(i)]);
  return out;
}

std::optional<LassoPainter> LassoSelection::painter(double scale) const {
  app::StrokeList selected = selectedStrokes();
  if (path_->size() < 2 && selected.empty()) return std::nullopt;
  // The cache is replaced only when the strokes differ, which lets shouldRepaint compare pointers.
  if (selected != *selectedCache_) selectedCache_ = std::make_shared<const app::StrokeList>(std::move(selected));
  return LassoPainter{path_, closed_, selectedCache_, dragOffset_, scale};
}

}  // namespace plumo::canvas
