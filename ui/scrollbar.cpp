/*
 * Shows where a scroll view stands as a thumb along its right-hand edge, and moves the view from
 * there. The node stores no offset: the thumb is worked out from the controller each time, and
 * taps, drags and wheel turns end in jumpTo(). The controller must be shared with the view, whose
 * layout supplies the extents and whose frame request brings the thumb's own relayout.
 */
#include "ui/scrollbar.h"

#include <algorithm>

#include "ui/input.h"
#include "ui/paint.h"
#include "ui/props_element.h"
#include "ui/root.h"

namespace plumo::ui {

ThumbSpan thumbSpan(double track, double viewport, double maxOffset, double offset, double minThumb) {
  if (track <= 0 || maxOffset <= 0 || viewport <= 0) return {0, std::max(0.0, track)};
  // A track and viewport of 400 with maxOffset 600 give a length of 400 * 400 / 1000 = 160; offset
  // 300 then starts it at 240 * 0.5 = 120. The inner min keeps the clamp's bounds in order when
  // the track is shorter than minThumb.
  const double length = std::clamp(track * viewport / (viewport + maxOffset), std::min(minThumb, track), track);
  return {(track - length) * std::clamp(offset / maxOffset, 0.0, 1.0), length};
}

namespace {

class ScrollbarNode final : public InteractiveNode {
 public:
  const ScrollbarProps& p() const { return propsOf<ScrollbarProps>(*this); }
  void mount() override {
    gestures_.panSlop = 0;
    gestures_.onTap = [this](Point at) { page(at.y); };
    gestures_.onPanStart = [this](Point at) { grab(at.y); };
    gestures_.onPanUpdate = [this](const PanUpdate& u) { drag(u.delta.y); };
  }
  HitBehavior behavior() const override { return HitBehavior::opaque; }
  const GestureProps* gestureProps() const override { return &gestures_; }
  bool takesScroll(const PointerEvent& e) const override { return e.scrollDelta.y != 0; }
  void onPointer(const PointerEvent& e) override {
    if (e.phase != PointerPhase::scroll || !scrolls()) return;
    ScrollController& c = *p().controller;
    c.stop();
    c.jumpTo(c.offset() + e.scrollDelta.y);
  }
  // Only the strip along the edge, and only while there is something to scroll: the rest of the
  // view stays the scroll view's.
  bool hitTest(HitResult& r, Point pt) override {
    if (!scrolls() || pt.y < 0 || pt.y >= size.height || pt.x >= size.width || pt.x < size.width - p().reach)
      return false;
    r.add(this, pt);
    return true;
  }
  Size layout(const Constraints& c) override {
    // Set here already because span() reads the height through track().
    size = c.constrain(c.biggest());
    // A cached picture above would keep the thumb where it was.
    const ThumbSpan t = span();
    if (t.start != shown_.start || t.length != shown_.length || scrolls() != shownScrolls_) invalidateBoundaries(this);
    shown_ = t;
    shownScrolls_ = scrolls();
    return size;
  }
  Bounds measurePaintExtent() const override {
    return Bounds::of({size.width - p().reach, 0, p().reach, size.height});
  }
  void paint(cairo_t* cr) override {
    if (!scrolls()) return;
    const ScrollbarProps& sp = p();
    const ThumbSpan t = span();
    cairo_save(cr);
    sp.color.apply(cr);
    roundedRectPath(cr, {size.width - sp.margin - sp.thickness, sp.margin + t.start, sp.thickness, t.length},
                    sp.thickness / 2);
    cairo_fill(cr);
    cairo_restore(cr);
  }

 private:
  // Doubles as the null check for the controller: the input methods call this before they use it.
  bool scrolls() const { return p().controller && p().controller->maxOffset() > 0; }
  double track() const { return std::max(0.0, size.height - 2 * p().margin); }
  ThumbSpan span() const {
    const ScrollController* c = p().controller.get();
    if (!c) return {};
    return thumbSpan(track(), c->viewport(), c->maxOffset(), c->offset(), p().minThumb);
  }
  bool onThumb(double y) const {
    const ThumbSpan t = span();
    const double at = y - p().margin;
    return at >= t.start && at <= t.start + t.length;
  }
  // A press on the track beside the thumb: a page towards it.
  void page(double y) {
    if (!scrolls() || onThumb(y)) return;
    ScrollController& c = *p().controller;
    const double step = std::max(48.0, c.viewport() * 0.8);
    c.stop();
    c.jumpTo(c.offset() + (y - p().margin < span().start ? -step : step));
  }
  // A drag that starts beside the thumb brings the thumb's middle under the pointer first.
  void grab(double y) {
    if (!scrolls()) return;
    p().controller->stop();
    // With the thumb at 120 and 160 long, a press at 300 on the track lies 100 below its middle;
    // for a range of 600, drag(100) adds 250 and centres the thumb on 300.
    if (!onThumb(y)) drag(y - p().margin - (span().start + span().length / 2));
  }
  void drag(double dy) {
    if (!scrolls()) return;
    ScrollController& c = *p().controller;
    const ThumbSpan t = span();
    const double room = track() - t.length;
    // A thumb that fills the track has nowhere to go, and the division below would be by zero.
    if (room <= 0) return;
    // The thumb's free travel maps to the whole range: with 240 px of room for 600, 1 px moves the
    // content 2.5.
    c.jumpTo(c.offset() + dy * c.maxOffset() / room);
  }

  GestureProps gestures_;
  ThumbSpan shown_{};
  bool shownScrolls_ = false;
};

}  // namespace

El scrollbar(ScrollbarProps p) { return makeElement<ScrollbarProps, ScrollbarNode>(std::move(p)); }

}  // namespace plumo::ui
