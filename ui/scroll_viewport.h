// What every scrolling node shares: a controller it moves by wheel, drag and fling along one axis,
// and a clip to its own box for painting and hits. The views and lists that scroll derive from it.
#pragma once

#include <memory>
#include <utility>

#include "ui/root.h"
#include "ui/scroll.h"

namespace plumo::ui {

class ScrollViewportNode : public InteractiveNode {
 public:
  HitBehavior behavior() const override { return HitBehavior::opaque; }
  const GestureProps* gestureProps() const override { return &gestures_; }
  // A turn along the view's axis, while there is something to scroll; otherwise (and a sideways
  // part over a vertical view) it goes on outwards to the scroller around.
  bool takesScroll(const PointerEvent& e) const override {
    return ctrl_ && ctrl_->maxOffset() > 0 && (horizontal() ? e.scrollDelta.x : e.scrollDelta.y) != 0;
  }
  void onPointer(const PointerEvent& e) override {
    if (e.phase == PointerPhase::scroll && ctrl_) {
      ctrl_->stop();
      ctrl_->jumpTo(ctrl_->offset() + (horizontal() ? e.scrollDelta.x : e.scrollDelta.y));
    }
  }
  bool hitTest(HitResult& r, Point p) override {
    if (!(p.x >= 0 && p.y >= 0 && p.x < size.width && p.y < size.height)) return false;
    return InteractiveNode::hitTest(r, p);
  }
  Bounds measurePaintExtent() const override {
    return childrenExtent().intersected(Bounds::of({0, 0, size.width, size.height}));
  }
  void paint(cairo_t* cr) override {
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, size.width, size.height);
    cairo_clip(cr);
    Node::paint(cr);
    cairo_restore(cr);
  }
  void unmount() override {
    if (ctrl_) ctrl_->onChanged = nullptr;
    InteractiveNode::unmount();
  }

 protected:
  virtual bool horizontal() const = 0;
  // Gestures stay registered (a drag under way keeps its receivers) but move nothing then.
  virtual bool ownerScrolls() const { return false; }
  // Takes the given controller, or keeps (or makes) its own when none is given.
  void bind(std::shared_ptr<ScrollController> c) {
    if (!c) c = ctrl_ ? ctrl_ : std::make_shared<ScrollController>(root ? root->scheduler() : async::appScheduler());
    if (ctrl_ && ctrl_ != c) ctrl_->onChanged = nullptr;
    ctrl_ = std::move(c);
    ctrl_->onChanged = [this] {
      if (root) root->requestFrame();
    };
    gestures_.panSlop = kTouchSlop;
    gestures_.onPanStart = [this](Point) {
      if (!ownerScrolls()) ctrl_->stop();
    };
    gestures_.onPanUpdate = [this](const PanUpdate& u) {
      if (!ownerScrolls()) ctrl_->jumpTo(ctrl_->offset() - (horizontal() ? u.delta.x : u.delta.y));
    };
    gestures_.onPanEnd = [this](Point v) {
      if (!ownerScrolls()) ctrl_->fling(-(horizontal() ? v.x : v.y));
    };
  }
  std::shared_ptr<ScrollController> ctrl_;
  GestureProps gestures_;
};

}  // namespace plumo::ui
