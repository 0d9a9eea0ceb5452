/*
 * Carries positions between page units, the scrolled view and the screen, and builds the box that
 * marks the magnified band on the page. A page point is scaled, offset by its page's place in the
 * vertical stack and passed through the view matrix; the way back undoes those steps in reverse.
 * Drags add up movement in page units and leave snapping to the slice code. The locator layer
 * reports gestures through its callbacks and glides to whatever box its inputs hold next, so the
 * caller owns the position.
 */
#include "canvas/zoom/zoom_canvas.h"

#include <algorithm>
#include <cmath>

#include "canvas/page/view_transform.h"
#include "canvas/widgets/canvas_chrome.h"
#include "canvas/zoom/zoom_window.h"
#include "ui/animation.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"

namespace plumo::canvas {

// Adding one rule before nearest() rounds down gives the first line below the ink, until the
// page's end caps it: a lowest y of 100 becomes 126 and floors to 104, while ink exactly on 104
// gives 130. Non-finite points are skipped and negative ones count as 0.
ZoomSlice openingSlice(const app::StrokeList& strokes) {
  bool any = false;
  double lowest = 0;
  for (const auto& s : strokes) {
    for (const auto& p : s->points) {
      if (!std::isfinite(p.y)) continue;
      lowest = any ? std::max(lowest, p.y) : std::max(0.0, p.y);
      any = true;
    }
  }
  return ZoomSlice::nearest(any ? lowest + kZoomRule : 0);
}

ui::Size zoomPanel(ui::Size screen, double leftSafe, double rightSafe) {
  return {std::max(1.0, screen.width - leftSafe - rightSafe), kZoomWindowHeight};
}

ui::Point ZoomMapping::toView(ui::Point q) const {
  double x = q.x * scale, y = page * (pageHeight + pageGap) + q.y * scale;
  cairo_matrix_transform_point(&transform.m, &x, &y);
  return {x, y + viewTop};
}

// The result is not clamped, so a point beside the page gives coordinates outside it. The scale
// test is written so that NaN fails it too.
std::optional<ui::Point> ZoomMapping::toPage(ui::Point v) const {
  auto c = toContent(transform, {v.x, v.y - viewTop});
  if (!c || !(scale > 0)) return std::nullopt;
  return ui::Point{c->x / scale, (c->y - page * (pageHeight + pageGap)) / scale};
}

// Measured from the view's top, without viewTop, unlike toView; zoomRevealShift takes viewTop off
// its limit to match.
double ZoomMapping::viewY(double y) const {
  double x = 0, vy = page * (pageHeight + pageGap) + y * scale;
  cairo_matrix_transform_point(&transform.m, &x, &vy);
  return vy;
}

// The lengths of the two transformed unit axes, so a rotation does not change the result; the
// larger one counts when they differ.
double ZoomMapping::pixelsPerUnit() const {
  const cairo_matrix_t& m = transform.m;
  double sx = std::hypot(m.xx, m.yx), sy = std::hypot(m.xy, m.yy);
  return std::max(sx, sy) * scale;
}

double zoomRevealShift(const ZoomMapping& map, const ZoomSlice& slice, double zoomTop) {
  double top = map.viewY(slice.y);
  double bottom = map.viewY(slice.y + kZoomSliceHeight);
  double limit = zoomTop - map.viewTop - 12;
  // The bottom edge is tested first and wins when both edges are out of range. With zoomTop 600
  // and viewTop 50 the limit is 538, so a bottom at 560 gives a shift of 22.
  double shift = bottom > limit ? bottom - limit : top < 12 ? top - 12 : 0;
  if (!std::isfinite(shift) || std::abs(shift) < 0.5) return 0;
  return shift;
}

// The unsnapped sum is kept and only the result is snapped: from y = 0, two moves of 10 units give
// 0 and then 26, where snapping after each move would stay at 0 for good.
std::optional<ZoomSlice> ZoomLocatorDrag::update(ui::Point movement, double k, ui::Size panel) {
  if (!origin_ || !(k > 0)) return std::nullopt;
  delta_.x += movement.x / k;
  delta_.y += movement.y / k;
  return ZoomSlice{}.movedTo({origin_->x + delta_.x, origin_->y + delta_.y}, panel);
}

namespace {

constexpr uint32_t kLocatorFill = 0x1AE8A33D;

ui::El locatorBox() {
  std::vector<ui::El> layers;
  layers.push_back(ui::fill(ui::box({.decoration = {.color = kLocatorFill,
                                                     .borderColor = kZoomAmber,
                                                     .borderWidth = 1.5,
                                                     .radius = 3},
                                     .semanticRole = "zoom locator"})));
  layers.push_back(ui::positioned({.top = 2, .right = 2, .child = chromeIcon(ChromeIcon::move, 13, kZoomAmber)}));
  return ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = std::move(layers)});
}

// The box glides to a new place over 220 ms, or jumps while it is dragged.
class LocatorLayerState;
class LocatorLayer : public ui::StatefulOf<LocatorLayerState> {
 public:
  explicit LocatorLayer(ZoomLocatorInputs i) : in(std::move(i)) {}
  ZoomLocatorInputs in;
};

class LocatorLayerState : public ui::State {
 public:
  void initState() override {
    shown_ = from_ = in().box;
    move_ = std::make_unique<ui::AnimationController>(kZoomGlide, root().scheduler());
    std::weak_ptr<void> alive = liveness();
    move_->addListener([this, alive] {
      if (!alive.expired()) setState();
    });
  }
  void didUpdate(const ui::Element&) override {
    const ui::Rect& target = in().box;
    if (in().dragging) {
      move_->stop();
      shown_ = from_ = target;
      return;
    }
    if (target == to()) return;
    // Read before shown_ changes, because current() interpolates towards shown_; an interrupted
    // glide thus continues from where the box is seen.
    from_ = current();
    shown_ = target;
    move_->setValue(0);
    move_->forward();
  }
  void dispose() override { move_.reset(); }

  ui::El build(ui::BuildContext&) override {
    const ZoomLocatorInputs& i = in();
    ui::Rect r = current();
    std::vector<ui::El> layers;
    ui::GestureProps catcher;
    catcher.behavior = ui::HitBehavior::translucent;
    catcher.onTap = [tap = i.onTap](ui::Point at) {
      if (tap) tap(at);
    };
    catcher.child = ui::box({});
    layers.push_back(ui::fill(ui::gestures(std::move(catcher))));
    ui::GestureProps drag;
    drag.behavior = ui::HitBehavior::opaque;
    drag.panSlop = 0;
    drag.onPanStart = [f = i.onDragStart](ui::Point) {
      if (f) f();
    };
    drag.onPanUpdate = [f = i.onDragUpdate](const ui::PanUpdate& u) {
      if (f) f(u.delta);
    };
    drag.onPanEnd = [f = i.onDragEnd](ui::Point) {
      if (f) f();
    };
    drag.child = locatorBox();
    layers.push_back(ui::positioned({.left = r.x,
                                     .top = r.y,
                                     .width = r.width,
                                     .height = r.height,
                                     .child = ui::mouseRegion({.cursor = "move", .child = ui::gestures(std::move(drag))})}));
    return ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = std::move(layers)});
  }

 private:
  const ZoomLocatorInputs& in() const { return element<LocatorLayer>().in; }
  const ui::Rect& to() const { return shown_; }
  // shown_ is the destination, not the visible place: the two differ while the controller runs.
  ui::Rect current() const {
    if (!move_ || !move_->animating()) return shown_;
    return ui::lerp(from_, shown_, move_->curved(ui::curves::easeOutCubic));
  }

  ui::Rect from_{}, shown_{};
  std::unique_ptr<ui::AnimationController> move_;
};

}  // namespace

ui::El zoomLocator(ZoomLocatorInputs in) { return std::make_shared<LocatorLayer>(std::move(in)); }

}  // namespace plumo::canvas
