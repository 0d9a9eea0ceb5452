/*
 * Clips a child to a maximum height and scrolls it by wheel or drag. The handlers only add to an
 * offset shared with the clip node, whose layout brings it back into range and places the child.
 * Between a scroll and the next layout the offset can therefore lie out of range.
 */
#include "tutor/panel/bounded_scroll.h"

#include <algorithm>
#include <memory>

#include "ui/input.h"
#include "ui/props_element.h"

namespace plumo::tutor {
namespace {

struct ClipProps {
  double maxHeight = 0;
  double fadeFrom = 1;
  std::shared_ptr<double> offset;  // kept within range by the layout
  ui::El child{};
};

// Lays the child out at its natural height and shows at most maxHeight of it, moved up by the
// offset.
class ClipNode final : public ui::Node {
 public:
  const ClipProps& p() const { return ui::propsOf<ClipProps>(*this); }

  // A 500 tall child with maxHeight 200 can scroll by 300: an offset of 350 is written back as 300
  // and the child is placed at -300. Writing it back keeps overshoot from piling up and corrects
  // the position when the content gets shorter.
  ui::Size layout(const ui::Constraints& c) override {
    if (children.empty()) return c.smallest();
    ui::Node& ch = *children[0];
    const double w = c.clampWidth(c.maxWidth);
    ui::Size cs = layoutChild(ch, {std::isfinite(c.maxWidth) ? w : 0, c.maxWidth, 0, ui::kInfinity});
    const double h = c.clampHeight(std::min(cs.height, p().maxHeight));
    *p().offset = std::clamp(*p().offset, 0.0, std::max(0.0, cs.height - h));
    ch.offset = {0, -*p().offset};
    return {c.clampWidth(cs.width), h};
  }

  void paint(cairo_t* cr) override {
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, size.width, size.height);
    cairo_clip(cr);
    const double from = p().fadeFrom;
    if (from >= 1 || size.height <= 0) {
      ui::Node::paint(cr);
    } else {
      // The children are drawn into a group first so that they fade as one picture. Only the
      // mask's alpha counts: at height 200 and fadeFrom 0.8 it is 1 down to 160, 0.5 at 180 and 0
      // at 200.
      cairo_push_group(cr);
      ui::Node::paint(cr);
      cairo_pop_group_to_source(cr);
      cairo_pattern_t* mask = cairo_pattern_create_linear(0, 0, 0, size.height);
      cairo_pattern_add_color_stop_rgba(mask, 0, 0, 0, 0, 1);
      cairo_pattern_add_color_stop_rgba(mask, std::max(0.0, from), 0, 0, 0, 1);
      cairo_pattern_add_color_stop_rgba(mask, 1, 0, 0, 0, 0);
      cairo_mask(cr, mask);
      cairo_pattern_destroy(mask);
    }
    cairo_restore(cr);
  }

  bool hitTest(ui::HitResult& r, ui::Point at) override {
    if (at.x < 0 || at.y < 0 || at.x >= size.width || at.y >= size.height) return false;
    return hitChildren(r, at);
  }

 protected:
  ui::Bounds measurePaintExtent() const override { return ui::Bounds::of({0, 0, size.width, size.height}); }
};

class BoundedScrollState;

class BoundedScroll : public ui::StatefulOf<BoundedScrollState> {
 public:
  explicit BoundedScroll(BoundedScrollProps p) : props(std::move(p)) {}
  BoundedScrollProps props;
};

class BoundedScrollState : public ui::State {
 public:
  ui::El build(ui::BuildContext&) override {
    const BoundedScrollProps& p = element<BoundedScroll>().props;
    ui::El clip = ui::makeElement<ClipProps, ClipNode>({p.maxHeight, p.fadeFrom, offset_, p.child});
    ui::ListenerProps wheel;
    wheel.behavior = ui::HitBehavior::deferToChild;
    wheel.onScroll = [this](const ui::PointerEvent& e) { scrollBy(e.scrollDelta.y); };
    wheel.child = std::move(clip);
    ui::GestureProps drag;
    // Dragging up by 10 gives a delta of -10 and so adds 10 to the offset; the content follows the
    // pointer.
    drag.onPanUpdate = [this](const ui::PanUpdate& u) { scrollBy(-u.delta.y); };
    drag.child = ui::pointerListener(std::move(wheel));
    return ui::gestures(std::move(drag));
  }

 private:
  void scrollBy(double dy) {
    setState([this, dy] { *offset_ += dy; });
  }
  // Each rebuild passes the same pointer to the clip node, so the scroll position survives it.
  std::shared_ptr<double> offset_ = std::make_shared<double>(0);
};

}  // namespace

ui::El boundedScroll(BoundedScrollProps p) { return std::make_shared<BoundedScroll>(std::move(p)); }

}  // namespace plumo::tutor
