/*
 * Moves content along one axis and lets rows be dragged into a new order. A controller's offset
 * changes in jumpTo() alone, which keeps it within 0..maxOffset and calls onChanged; the bound
 * view then asks for a frame. The layout that follows reports its extents through setExtents() and
 * places the content at minus the offset. Animations and flings are repeated jumps driven by the
 * scheduler. The reorderable list has no controller and follows raw pointer events instead.
 */
#include "ui/scroll.h"

#include <algorithm>
#include <cmath>

#include "ui/props_element.h"
#include "ui/root.h"
#include "ui/scroll_viewport.h"

namespace plumo::ui {

namespace {
constexpr double kFriction = 4.0;       // per second: speed falls to 1/e in 250 ms
constexpr double kStopSpeed = 20.0;     // px/s below which a fling ends
}  // namespace

ScrollController::ScrollController(async::Scheduler& s) : sched_(s) {}
// The pending timer's callback holds this, so it must be cancelled before the controller goes.
ScrollController::~ScrollController() { stop(); }

void ScrollController::jumpTo(double off) {
  // Until a layout reports extents maxOffset_ is 0, so any earlier jump ends at 0.
  double v = std::clamp(off, 0.0, maxOffset_);
  if (v == offset_) return;
  offset_ = v;
  if (onChanged) onChanged();
}

void ScrollController::setExtents(double viewport, double content) {
  viewport_ = viewport;
  maxOffset_ = std::max(0.0, content - viewport);
  // Only a shrinking range moves the offset: at 500 of 600, content cut from 1000 to 700 in a 400
  // viewport leaves a range of 300, so it jumps to 300 and onChanged fires during layout.
  if (offset_ > maxOffset_) jumpTo(maxOffset_);
}

void ScrollController::stop() {
  if (anim_) anim_->stop();
  if (flingTimer_) sched_.cancel(flingTimer_), flingTimer_ = 0;
}

bool ScrollController::moving() const { return flingTimer_ != 0 || (anim_ && anim_->animating()); }

void ScrollController::animateTo(double off, async::Millis duration, Curve curve) {
  stop();
  animFrom_ = offset_;
  animTo_ = std::clamp(off, 0.0, maxOffset_);
  animCurve_ = curve;
  anim_ = std::make_unique<AnimationController>(duration, sched_);
  anim_->addListener([this] { jumpTo(lerp(animFrom_, animTo_, animCurve_(anim_->value()))); });
  anim_->forward();
}

void ScrollController::fling(double velocity) {
  stop();
  // A fling covers about (speed - kStopSpeed) / kFriction: at 1000 px/s that is 980 / 4 = 245 px,
  // less when it meets an edge.
  if (std::abs(velocity) < kStopSpeed) return;
  velocity_ = velocity;
  lastFling_ = sched_.monotonicNow();
  flingTimer_ = sched_.schedule(AnimationController::kFrame, [this] { flingTick(); });
}

void ScrollController::flingTick() {
  flingTimer_ = 0;
  auto now = sched_.monotonicNow();
  double dt = double((now - lastFling_).count()) / 1000.0;
  lastFling_ = now;
  // Exact integral of v(t) = v0 e^(-kt) over the step.
  double next = velocity_ * std::exp(-kFriction * dt);
  double before = offset_;
  // From 1000 px/s over 16 ms the speed falls to about 938, so the offset grows by 62 / 4 = 15.5
  // px.
  jumpTo(offset_ + (velocity_ - next) / kFriction);
  velocity_ = next;
  bool atEdge = offset_ == before;
  // An offset that the jump left as it was counts as an edge, and no further tick is scheduled.
  if (std::abs(velocity_) >= kStopSpeed && !atEdge)
    flingTimer_ = sched_.schedule(AnimationController::kFrame, [this] { flingTick(); });
}

namespace {

class ScrollNodeBase : public ScrollViewportNode {
 public:
  // Readers learn that the content goes on beyond the view, and can move it.
  void semantics(std::vector<SemanticNode>& out, Point origin) override {
    if (!ctrl_ || ctrl_->maxOffset() <= 0) return Node::semantics(out, origin);
    // Kept as an index, since later pushes may move the vector's storage. The entry's end becomes
    // one past its last descendant, and is set only when there are some.
    size_t at = out.size();
    out.push_back({"group", "", {origin.x, origin.y, size.width, size.height}, "", 0, kSemanticScroll, this});
    Node::semantics(out, origin);
    if (out.size() > at + 1) out[at].end = uint32_t(out.size());
  }
  bool scrollOnePage() {
    if (!ctrl_) return false;
    const double before = ctrl_->offset();
    ctrl_->stop();
    // A page is 80% of the view, 48 px at least: a 400 px view moves 320 and keeps 80 in sight. At
    // the end jumpTo() clamps to the same offset, which gives false.
    ctrl_->jumpTo(before + std::max(48.0, ctrl_->viewport() * 0.8));
    return ctrl_->offset() != before;
  }
  ScrollController* controller() const { return ctrl_.get(); }
};

class ScrollViewNode : public ScrollNodeBase {
 public:
  const ScrollProps& p() const { return propsOf<ScrollProps>(*this); }
  HitBehavior behavior() const override {
    return p().ownerScrolls ? HitBehavior::deferToChild : ScrollNodeBase::behavior();
  }
  void onPointer(const PointerEvent& e) override {
    if (!p().ownerScrolls) ScrollNodeBase::onPointer(e);
  }
  // Its owner's wheel handler takes the turn instead.
  bool takesScroll(const PointerEvent& e) const override { return !p().ownerScrolls && ScrollNodeBase::takesScroll(e); }
  void mount() override { bind(p().controller); }
  void update(El e) override {
    Node::update(std::move(e));
    bind(p().controller);
  }
  bool horizontal() const override { return p().axis == Axis::horizontal; }
  bool ownerScrolls() const override { return p().ownerScrolls; }
  Size layout(const Constraints& c) override {
    bool h = horizontal();
    Size s = c.constrain(c.biggest());
    if (children.empty()) return s;
    Node& ch = *children[0];
    // The cross axis is fixed and the scrolling axis unbounded, so the child's own length becomes
    // the content extent.
    Constraints cc = h ? Constraints{0, kInfinity, s.height, s.height} : Constraints{s.width, s.width, 0, kInfinity};
    Size cs = layoutChild(ch, cc);
    // Must come before the offset is read for placement, since it may clamp it.
    ctrl_->setExtents(h ? s.width : s.height, h ? cs.width : cs.height);
    ch.offset = h ? Point{-ctrl_->offset(), 0} : Point{0, -ctrl_->offset()};
    return s;
  }
};

class LazyListNode : public ScrollNodeBase {
 public:
  const LazyListProps& p() const { return propsOf<LazyListProps>(*this); }
  void mount() override { bind(p().controller); }
  void syncFromElement() override {}  // items are built in layout, only those in view
  void update(El e) override {
    element = std::move(e);
    bind(p().controller);
    built_ = -1;  // the builder may give different items now
  }
  bool horizontal() const override { return p().axis == Axis::horizontal; }
  Size layout(const Constraints& c) override {
    const LazyListProps& lp = p();
    bool h = horizontal();
    Size s = c.constrain(c.biggest());
    // At least 1, so a zero item extent cannot lead to a division by zero below.
    double view = h ? s.width : s.height, ext = std::max(1.0, lp.itemExtent);
    ctrl_->setExtents(view, ext * lp.itemCount);
    double off = ctrl_->offset();
    // With 48 px items, a 400 px view and offset 100, first is floor(2.08) = 2 and last is
    // ceil(10.4) = 11, one past the last item built.
    int first = std::max(0, int(std::floor(off / ext)));
    int last = std::min(lp.itemCount, int(std::ceil((off + view) / ext)));
    // built_ is 0 while the children come from the current builder and -1 after an update; a
    // scroll within the same range only moves the offsets.
    if (first != first_ || last != last_ || built_ != 0) {
      std::vector<El> els;
      for (int i = first; i < last; ++i) els.push_back(keyed("item" + std::to_string(i), lp.builder(i)));
      syncChildren(els);
      first_ = first, last_ = last, built_ = 0;
    }
    for (int i = first; i < last; ++i) {
      Node& ch = *children[size_t(i - first)];
      layoutChild(ch, h ? Constraints{ext, ext, s.height, s.height} : Constraints{s.width, s.width, ext, ext});
      ch.offset = h ? Point{i * ext - off, 0} : Point{0, i * ext - off};
    }
    return s;
  }

 private:
  int first_ = -1, last_ = -1, built_ = -1;
};

class ReorderNode : public InteractiveNode {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  const ReorderableProps& p() const { return propsOf<ReorderableProps>(*this); }
  HitBehavior behavior() const override { return HitBehavior::translucent; }
  // With a handle, only a press on it joins the arena, with a pan that wins over an enclosing
  // scroll view; the drag itself follows the raw events below.
  const GestureProps* gestureProps() const override {
    if (p().handleExtent <= 0) return &g_;
    return handlePress_ ? &handleG_ : nullptr;
  }
  void mount() override {
    g_.onLongPress = [this](Point at) { startDrag(at); };
    handleG_.panSlop = 0;
    handleG_.onPanUpdate = [](const PanUpdate&) {};
  }
  void onPointer(const PointerEvent& e) override {
    if (e.phase == PointerPhase::down && p().handleExtent > 0) {
      // The router asks for gestureProps() after this, so the press decides whether it is a drag.
      handlePress_ = dragging_ < 0 && e.local.x >= 0 && e.local.x < p().handleExtent && startDrag(e.local);
      return;
    }
    // handlePress_ stays until the next press: the router still reads gestureProps() after an up.
    if (dragging_ < 0) return;
    if (e.phase == PointerPhase::move) {
      dragY_ = e.local.y;
      markNeedsPaint();
    } else if (e.phase == PointerPhase::up || e.phase == PointerPhase::cancel) {
      int from = dragging_;
      // Reset before onReorder runs, since the callback may replace the rows.
      dragging_ = -1;
      // Rounds to the nearest slot: with 48 px rows, row 1 dragged down 30 px gives 78 / 48 + 0.5
      // = 2.125, so 2, while 20 px gives 1.92, so 1. A cancel ends the drag without reporting a
      // move.
      int to = std::clamp(int(std::floor((from * p().itemExtent + dragY_ - grabY_) / p().itemExtent + 0.5)), 0,
                          int(children.size()) - 1);
      if (e.phase == PointerPhase::up && to != from && p().onReorder) p().onReorder(from, to);
      markNeedsPaint();
    }
  }
  Size layout(const Constraints& c) override {
    double ext = p().itemExtent;
    for (size_t i = 0; i < children.size(); ++i) {
      layoutChild(*children[i], Constraints{c.maxWidth, c.maxWidth, ext, ext});
      children[i]->offset = {0, double(i) * ext};
      if (int(i) == dragging_) children[i]->offset.y += dragY_ - grabY_;
    }
    return c.constrain({c.maxWidth, ext * double(children.size())});
  }
  void paint(cairo_t* cr) override {
    for (size_t i = 0; i < children.size(); ++i)
      if (int(i) != dragging_) paintChild(cr, *children[i]);
    if (dragging_ >= 0) paintChild(cr, *children[size_t(dragging_)]);  // the dragged item on top
  }

 private:
  bool startDrag(Point at) {
    int i = int(std::floor(at.y / p().itemExtent));
    if (i < 0 || i >= int(children.size())) return false;
    // Both start at the press point, so the row has no shift until the pointer moves.
    dragging_ = i, dragY_ = at.y, grabY_ = at.y;
    markNeedsPaint();
    return true;
  }

  GestureProps g_, handleG_;
  bool handlePress_ = false;
  int dragging_ = -1;
  double dragY_ = 0, grabY_ = 0;
};

}  // namespace

El scrollView(ScrollProps p) { return makeElement<ScrollProps, ScrollViewNode>(std::move(p)); }
El lazyList(LazyListProps p) { return makeElement<LazyListProps, LazyListNode>(std::move(p)); }
El reorderableList(ReorderableProps p) { return makeElement<ReorderableProps, ReorderNode>(std::move(p)); }

bool scrollOnePage(Node& n) {
  auto* view = dynamic_cast<ScrollNodeBase*>(&n);
  return view && view->scrollOnePage();
}

int builtItemCount(const Node& n) {
  // The search goes depth first and the first lazy list found wins; an empty one gives 0, which
  // ends the search too, while -1 means there is none.
  if (auto* l = dynamic_cast<const LazyListNode*>(&n)) return int(l->children.size());
  for (auto& c : n.children)
    if (int k = builtItemCount(*c); k >= 0) return k;
  return -1;
}

}  // namespace plumo::ui
