/*
 * Keeps the canvas's two passing hints and builds the elements that show them. Showing a hint
 * cancels its timer, stores the value, asks for a rebuild and starts the timer again, and expiry
 * clears the value and asks for another rebuild. The flash and the snap hint have a timer each, so
 * neither cuts the other short. snapHintPlace turns the stored page point into the screen position
 * that snapHintButton takes.
 */
#include "canvas/page/page_hints.h"

#include <algorithm>
#include <cmath>

#include "canvas/page/view_transform.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::canvas {

void TransientHints::flashGesture(std::string text) {
  // Without this, the expiry of the previous flash would wipe the new text early.
  flashTimer_.cancel();
  flash_ = std::move(text);
  if (rebuild_) rebuild_();
  flashTimer_.start(kFlash, [this] {
    flash_.reset();
    if (rebuild_) rebuild_();
  });
}

void TransientHints::showSnapHint(SnapHintAt hint) {
  snapTimer_.cancel();
  snap_ = hint;
  if (rebuild_) rebuild_();
  // Expiry takes the same path as an early removal.
  snapTimer_.start(kSnapHint, [this] { clearSnapHint(); });
}

void TransientHints::clearSnapHint() {
  snapTimer_.cancel();
  // With no hint on show there is nothing to redraw, so repeated calls cost no rebuild.
  if (!snap_) return;
  snap_.reset();
  if (rebuild_) rebuild_();
}

// The timer callbacks use this object, so they must not fire once it is gone. The stored hints
// stay as they are and no rebuild is asked for.
void TransientHints::stop() {
  flashTimer_.cancel();
  snapTimer_.cancel();
}

ui::El gestureFlashPill(const std::string& text) {
  ui::BoxProps pill;
  pill.padding = ui::Insets::symmetric(16, 8);
  pill.decoration.color = 0xCC21314B;
  pill.decoration.radius = 18;
  pill.semanticRole = "status";
  pill.semanticLabel = text;
  pill.child = ui::text(text, {.weight = 600, .size = 13, .color = 0xFFFFFFFF});
  ui::El row = ui::row({ui::box(std::move(pill))}, 0, ui::MainAlign::center);
  // Left and right of 0 stretch the row over the full width, which lets it centre the pill.
  return ui::ignorePointer(ui::stack({ui::positioned({.left = 0, .top = 76, .right = 0, .child = std::move(row)})}));
}

std::optional<ui::Point> snapHintPlace(const SnapHintAt& hint, const PageGeometry& g, const ui::Matrix& transform,
                                       ui::Size screen) {
  if (g.pageHeight == 0) return std::nullopt;
  // Page units become content units, below the tops of the earlier pages. At scale 0.5 with height
  // 512 and gap 30, y = 100 on page 1 lies at 542 + 50 = 592.
  ui::Point column{hint.x * g.scale, hint.page * (g.pageHeight + g.pageGap) + hint.y * g.scale};
  ui::Point at = transform.apply(column);
  // The transform works relative to the viewport, which begins viewTop below the screen's top.
  at.y += g.viewTop;
  if (at.y < -30 || at.y > screen.height + 30) return std::nullopt;
  // The button sits 6 to the right of the point, its bottom edge 6 above it. Limits of size - 36
  // leave a margin of 6 beside its 30. The inner max matters on tiny screens, as std::clamp needs
  // its lower bound not to exceed the upper.
  return ui::Point{std::clamp(at.x + 6, 6.0, std::max(6.0, screen.width - 36)),
                   std::clamp(at.y - 36, 6.0, std::max(6.0, screen.height - 36))};
}

namespace {

// A rounded undo arrow: an open arc with its head at the upper left.
void paintUndoIcon(cairo_t* cr, ui::Size s) {
  // The coordinates below are on a 24-unit grid, so at a width of 16 one unit is 2/3.
  double u = s.width / 24;
  ui::Color(0xFFFFFFFF).withOpacity(0.7).apply(cr);
  cairo_set_line_width(cr, 2 * u);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, 7 * u, 10 * u);
  cairo_line_to(cr, 14 * u, 10 * u);
  // A half circle around the right side: centre 14.5 and radius 4.5 make it start at y = 10 and
  // end at y = 19, where the two straight lines meet it.
  cairo_arc(cr, 14 * u, 14.5 * u, 4.5 * u, -M_PI / 2, M_PI / 2);
  cairo_line_to(cr, 8 * u, 19 * u);
  cairo_stroke(cr);
  cairo_move_to(cr, 10 * u, 6.5 * u);
  cairo_line_to(cr, 6.5 * u, 10 * u);
  cairo_line_to(cr, 10 * u, 13.5 * u);
  cairo_stroke(cr);
}

}  // namespace

ui::El snapHintButton(ui::Point at, std::function<void()> onTap) {
  ui::BoxProps circle;
  circle.width = 30;
  circle.height = 30;
  circle.decoration.color = 0xD01A1A20;
  circle.decoration.circle = true;
  circle.semanticRole = "button";
  circle.semanticLabel = "Undo the shape snap";
  circle.child = ui::center(ui::customPaint({.painter = paintUndoIcon, .size = {16, 16}}));
  ui::GestureProps tap;
  tap.behavior = ui::HitBehavior::opaque;
  tap.onTap = [onTap = std::move(onTap)](ui::Point) {
    if (onTap) onTap();
  };
  tap.child = ui::box(std::move(circle));
  ui::El button = ui::tooltip("Undo the shape snap", ui::mouseRegion({.cursor = "pointer", .child = ui::gestures(std::move(tap))}));
  return ui::stack({ui::positioned({.left = at.x, .top = at.y, .width = 30, .height = 30, .child = std::move(button)})});
}

ui::El windowDragArea(std::function<void()> startDragging) {
  ui::GestureProps drag;
  drag.behavior = ui::HitBehavior::translucent;
  // Only the start of a pan is reported, and later movement is not handled here.
  drag.onPanStart = [startDragging = std::move(startDragging)](ui::Point) {
    if (startDragging) startDragging();
  };
  drag.child = ui::box({});
  return ui::stack({ui::positioned({.left = 0, .top = 0, .right = 0, .height = kWindowDragHeight,
                                    .child = ui::gestures(std::move(drag))})});
}

}  // namespace plumo::canvas
