/*
 * Turns pointer events into calls on nodes, first as raw events and then as gestures. A press
 * hit-tests the tree and stores the receiving nodes under its pointer id; moves and the final up
 * or cancel follow that stored path, not a new hit test. After raw delivery the same event feeds
 * one sequence shared by all fingers, which starts with the first press, ends when the last finger
 * lifts, and picks the node that wins the gesture. Paths, hover list, sequence and pending tap
 * hold plain node pointers between events, which is why an unmounting node reports to the router.
 */
#include "ui/input.h"

#include <algorithm>
#include <cmath>

#include "ui/props_element.h"
#include "ui/root.h"

namespace plumo::ui {

bool InteractiveNode::hitTest(HitResult& r, Point p) {
  if (!(p.x >= 0 && p.y >= 0 && p.x < size.width && p.y < size.height)) return false;
  // Children go first, so the path lists inner nodes before outer ones. A translucent node then
  // adds itself but still reports a miss unless a child was hit, and a deferring node joins only
  // along with a child.
  bool hit = hitChildren(r, p);
  HitBehavior b = behavior();
  if (hit || b != HitBehavior::deferToChild) r.add(this, p);
  return hit || b == HitBehavior::opaque;
}

void InteractiveNode::unmount() {
  if (root) root->forget(this);
}

namespace {

class GestureNode : public InteractiveNode {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  const GestureProps* gestureProps() const override { return &propsOf<GestureProps>(*this); }
  HitBehavior behavior() const override { return gestureProps()->behavior; }
  // What a tap here reaches is the first node its subtree announces.
  void semantics(std::vector<SemanticNode>& out, Point origin) override {
    // An index, because the vector may reallocate while the subtree appends. If 5 nodes are there
    // already, the subtree's first is out[5]; if it adds none, the size check keeps the flag off
    // other nodes.
    size_t at = out.size();
    Node::semantics(out, origin);
    if (out.size() > at && gestureProps()->onTap) out[at].actions |= kSemanticActivate;
  }
};

class ListenerNode : public InteractiveNode {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  HitBehavior behavior() const override { return propsOf<ListenerProps>(*this).behavior; }
  // Without a scroll handler the listener declines, and the router goes on to the next node
  // outward.
  bool takesScroll(const PointerEvent&) const override { return bool(propsOf<ListenerProps>(*this).onScroll); }
  void onPointer(const PointerEvent& e) override {
    const auto& p = propsOf<ListenerProps>(*this);
    const PointerHandler* h = nullptr;
    switch (e.phase) {
      case PointerPhase::down: h = &p.onDown; break;
      case PointerPhase::move: h = &p.onMove; break;
      case PointerPhase::up: h = &p.onUp; break;
      case PointerPhase::cancel: h = &p.onCancel; break;
      case PointerPhase::hover: h = &p.onHover; break;
      case PointerPhase::scroll: h = &p.onScroll; break;
    }
    if (h && *h) (*h)(e);
  }
};

}  // namespace

class MouseRegionNode : public InteractiveNode {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  const MouseRegionProps& p() const { return propsOf<MouseRegionProps>(*this); }
  // Hovered anywhere inside, without hiding what lies beneath.
  HitBehavior behavior() const override { return HitBehavior::translucent; }
};

namespace {

struct IgnoreProps {
  bool absorb;
  El child;
};
class IgnoreNode : public Node {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  bool hitTest(HitResult&, Point p) override {
    bool inside = p.x >= 0 && p.y >= 0 && p.x < size.width && p.y < size.height;
    // Neither kind looks at its child, so the subtree adds nothing to the path. Only the returned
    // value differs: an absorbing node claims the point, an ignoring one reports a miss.
    return propsOf<IgnoreProps>(*this).absorb && inside;
  }
};

}  // namespace

El gestures(GestureProps p) { return makeElement<GestureProps, GestureNode>(std::move(p)); }
El pointerListener(ListenerProps p) { return makeElement<ListenerProps, ListenerNode>(std::move(p)); }
El mouseRegion(MouseRegionProps p) { return makeElement<MouseRegionProps, MouseRegionNode>(std::move(p)); }
El ignorePointer(El child) { return makeElement<IgnoreProps, IgnoreNode>({false, std::move(child)}); }
El absorbPointer(El child) { return makeElement<IgnoreProps, IgnoreNode>({true, std::move(child)}); }

// One stretch of contact, from the first finger down to the last one up. It starts undecided;
// movement can make it a pan, a second finger a scale, and a long press or the loss of the winner
// makes it decided. Once it has left undecided, no tap can come of it.
struct PointerRouter::Sequence {
  enum class Mode { undecided, pan, scale, decided };
  std::vector<InteractiveNode*> members;  // gesture receivers, innermost first
  // A lifted finger leaves `current` but stays in `start`, so only `current` tells how many are
  // down.
  std::map<int, Point> start, current;    // root coordinates
  int maxPointers = 0;
  Mode mode = Mode::undecided;
  InteractiveNode* winner = nullptr;
  bool movedTooFar = false;  // beyond the tap slop: no tap of any kind
  bool secondary = false;
  async::Scheduler::TimerId longPressTimer = 0;
  double startSpread = 0;
  Point lastFocal;
  Point lastPos;
  async::Millis lastTime{0};
  Point velocity;
};

PointerRouter::PointerRouter(UiRoot& root) : root_(root) {}

PointerRouter::~PointerRouter() {
  // Both timer callbacks capture the router, so neither may outlive it.
  if (seq_ && seq_->longPressTimer) root_.scheduler().cancel(seq_->longPressTimer);
  if (pendingTapTimer_) root_.scheduler().cancel(pendingTapTimer_);
}

HitResult PointerRouter::hitTest(Point p) {
  HitResult r;
  if (Node* top = root_.top()) top->hitTest(r, p);
  return r;
}

// Replaces the raw event path only. Gesture nodes already in the sequence keep competing, and a
// node that is not interactive leaves the path as it was.
void PointerRouter::capture(int pointer, Node* n) {
  if (auto* in = dynamic_cast<InteractiveNode*>(n)) paths_[pointer] = {in};
}

void PointerRouter::forget(Node* n) {
  auto drop = [n](std::vector<InteractiveNode*>& v) {
    std::erase_if(v, [n](InteractiveNode* x) { return static_cast<Node*>(x) == n; });
  };
  for (auto& [id, v] : paths_) drop(v);
  drop(hovered_);
  if (seq_) {
    drop(seq_->members);
    // Decided, not undecided: the fingers still down must not start another gesture or end as a
    // tap once the winner is gone.
    if (seq_->winner == n) seq_->winner = nullptr, seq_->mode = Sequence::Mode::decided;
  }
  if (pendingTapNode_ == n) {
    pendingTapNode_ = nullptr;
    if (pendingTapTimer_) root_.scheduler().cancel(pendingTapTimer_), pendingTapTimer_ = 0;
  }
}

std::string PointerRouter::cursor() const {
  // The innermost region that names a cursor wins; one with an empty name defers to the regions
  // around it.
  for (auto* n : hovered_)
    if (auto* m = dynamic_cast<MouseRegionNode*>(n); m && !m->p().cursor.empty()) return m->p().cursor;
  return "default";
}

void PointerRouter::send(InteractiveNode* n, const PointerEvent& e) {
  // Each receiver gets its own copy, as `local` differs from node to node while `position` stays
  // in root coordinates.
  PointerEvent local = e;
  local.local = n->fromRoot(e.position);
  n->onPointer(local);
}

void PointerRouter::updateHover(const PointerEvent& e) {
  std::vector<InteractiveNode*> now;
  // Touch and eraser hover nothing, so their events leave `now` empty and every region still
  // hovered gets its exit.
  if (e.kind == PointerKind::mouse || e.kind == PointerKind::pen) {
    for (auto& h : hitTest(e.position).path)
      if (auto* m = dynamic_cast<MouseRegionNode*>(h.node)) now.push_back(m);
  }
  auto old = hovered_;
  // Updated before the callbacks, so a handler that asks for the cursor gets the new one. Going
  // from regions {A, B} to {B, C} runs A's exit, then C's enter, and nothing for B.
  hovered_ = now;
  for (auto* n : old)
    if (std::find(now.begin(), now.end(), n) == now.end())
      if (auto& f = static_cast<MouseRegionNode*>(n)->p().onExit) f();
  for (auto* n : now)
    if (std::find(old.begin(), old.end(), n) == old.end())
      if (auto& f = static_cast<MouseRegionNode*>(n)->p().onEnter) f();
}

void PointerRouter::dispatch(const PointerEvent& e) {
  switch (e.phase) {
    case PointerPhase::down: {
      std::vector<InteractiveNode*> path;
      for (auto& h : hitTest(e.position).path)
        if (auto* in = dynamic_cast<InteractiveNode*>(h.node)) path.push_back(in);
      // Stored before the press is delivered, so that a handler which captures the pointer
      // replaces this path and is not overwritten by it.
      paths_[e.pointer] = path;
      for (auto* n : path) send(n, e);
      arenaDown(e, path);
      break;
    }
    case PointerPhase::move: {
      auto it = paths_.find(e.pointer);
      // A move without a press is treated as hovering.
      if (it == paths_.end()) {
        updateHover(e);
        break;
      }
      auto receivers = it->second;
      for (auto* n : receivers) send(n, e);
      arenaMove(e);
      break;
    }
    case PointerPhase::up:
    case PointerPhase::cancel: {
      auto it = paths_.find(e.pointer);
      if (it == paths_.end()) break;
      auto receivers = it->second;
      paths_.erase(e.pointer);
      for (auto* n : receivers) send(n, e);
      arenaUp(e);
      break;
    }
    case PointerPhase::hover:
      updateHover(e);
      for (auto& h : hitTest(e.position).path)
        if (auto* in = dynamic_cast<InteractiveNode*>(h.node)) send(in, e);
      break;
    case PointerPhase::scroll:
      // Wheel and smooth scroll go to the innermost receiver that takes them: a viewer inside a
      // scrolling page zooms without the page moving under it.
      for (auto& h : hitTest(e.position).path) {
        auto* in = dynamic_cast<InteractiveNode*>(h.node);
        if (!in || !in->takesScroll(e)) continue;
        send(in, e);
        break;
      }
      break;
  }
}

namespace {
bool hasPan(const GestureProps& g) { return g.onPanStart || g.onPanUpdate || g.onPanEnd; }
bool hasScale(const GestureProps& g) { return g.onScaleStart || g.onScaleUpdate || g.onScaleEnd; }
// The mean of the points, or the origin when there are none.
Point focalOf(const std::map<int, Point>& pts) {
  Point f;
  for (auto& [id, p] : pts) f = f + p;
  return pts.empty() ? f : f * (1.0 / double(pts.size()));
}
// The mean distance from the focal point: fingers at (0, 0) and (100, 0) have their focal point at
// (50, 0) and a spread of 50.
double spreadOf(const std::map<int, Point>& pts, Point focal) {
  double s = 0;
  for (auto& [id, p] : pts) s += (p - focal).distance();
  return pts.empty() ? 0 : s / double(pts.size());
}
}  // namespace

void PointerRouter::arenaDown(const PointerEvent& e, const std::vector<InteractiveNode*>& path) {
  auto& sched = root_.scheduler();
  // Only the first finger's path chooses the competing nodes and whether this is a secondary
  // press. Later fingers join the same contest wherever they land.
  if (!seq_) {
    seq_ = std::make_unique<Sequence>();
    for (auto* n : path)
      if (n->gestureProps()) seq_->members.push_back(n);
    seq_->secondary = (e.buttons & kSecondaryButton) != 0;
    seq_->lastPos = e.position;
    seq_->lastTime = sched.monotonicNow();
    for (auto* n : seq_->members) {
      // One timer at most, for the innermost node that wants a long press. Passing the slop does
      // not cancel it; the callback checks `movedTooFar` instead. A long press that fires settles
      // the sequence, so lifting the finger gives no tap as well.
      if (n->gestureProps()->onLongPress) {
        seq_->longPressTimer = sched.schedule(kLongPressTimeout, [this, n] {
          seq_->longPressTimer = 0;
          if (seq_->mode != Sequence::Mode::undecided || seq_->movedTooFar) return;
          seq_->mode = Sequence::Mode::decided;
          seq_->winner = n;
          n->gestureProps()->onLongPress(n->fromRoot(seq_->start.begin()->second));
        });
        break;
      }
    }
  }
  Sequence& s = *seq_;
  s.start[e.pointer] = e.position;
  s.current[e.pointer] = e.position;
  s.maxPointers = std::max(s.maxPointers, int(s.current.size()));
  if (s.current.size() >= 2 && (s.mode == Sequence::Mode::undecided || s.mode == Sequence::Mode::pan)) {
    for (auto* n : s.members) {
      const GestureProps& g = *n->gestureProps();
      if (!hasScale(g)) continue;
      // A running pan can turn into a scale only if the innermost node that scales is the one
      // already panning. Otherwise the pan goes on.
      if (s.mode == Sequence::Mode::pan && s.winner != n) break;
      s.mode = Sequence::Mode::scale;
      s.winner = n;
      s.lastFocal = focalOf(s.current);
      s.startSpread = spreadOf(s.current, s.lastFocal);
      if (g.onScaleStart) g.onScaleStart(n->fromRoot(s.lastFocal));
      break;
    }
  }
}

void PointerRouter::arenaMove(const PointerEvent& e) {
  if (!seq_ || !seq_->current.count(e.pointer)) return;
  Sequence& s = *seq_;
  Point prev = s.current[e.pointer];
  s.current[e.pointer] = e.position;
  double moved = (e.position - s.start[e.pointer]).distance();
  // Stays set even if the finger returns to where it started.
  if (moved > kTouchSlop) s.movedTooFar = true;
  auto now = root_.scheduler().monotonicNow();
  double dt = double((now - s.lastTime).count());
  // Velocity is in pixels per second: 12 px in 8 ms gives 1500. Events within the same millisecond
  // keep the old reference point, so the next later one measures the whole distance and nothing is
  // divided by zero.
  if (dt > 0) {
    s.velocity = (e.position - s.lastPos) * (1000.0 / dt);
    s.lastPos = e.position;
    s.lastTime = now;
  }
  if (s.mode == Sequence::Mode::undecided && s.current.size() == 1) {
    for (auto* n : s.members) {
      const GestureProps& g = *n->gestureProps();
      // The innermost node whose own slop is exceeded wins, so an outer node with a small slop can
      // win before an inner one with a larger. With a slop of 8, a distance of exactly 8 is not
      // enough.
      if (!hasPan(g) || moved <= g.panSlop || (g.panSlop == 0 && moved == 0)) continue;
      s.mode = Sequence::Mode::pan;
      s.winner = n;
      if (s.longPressTimer) root_.scheduler().cancel(s.longPressTimer), s.longPressTimer = 0;
      if (g.onPanStart) g.onPanStart(n->fromRoot(s.start[e.pointer]));
      // The first update covers the distance spent inside the slop too. A press at x = 10 that
      // becomes a pan at x = 20 reports a delta of 10, not just the last step.
      prev = s.start[e.pointer];
      break;
    }
  }
  if (s.mode == Sequence::Mode::pan && s.winner) {
    const GestureProps& g = *s.winner->gestureProps();
    // Both ends are converted before subtracting, so the delta is in the winner's own coordinates.
    Point a = s.winner->fromRoot(prev), b = s.winner->fromRoot(e.position);
    if (g.onPanUpdate) g.onPanUpdate({b, b - a});
  } else if (s.mode == Sequence::Mode::scale && s.winner) {
    const GestureProps& g = *s.winner->gestureProps();
    Point f = focalOf(s.current);
    double spread = spreadOf(s.current, f);
    // The scale is measured from the start of the gesture, the focal delta from the last update. A
    // spread grown from 50 to 75 gives 1.5; a starting spread of zero gives 1.
    ScaleUpdate u{s.winner->fromRoot(f), s.startSpread > 0 ? spread / s.startSpread : 1,
                  s.winner->fromRoot(f) - s.winner->fromRoot(s.lastFocal)};
    s.lastFocal = f;
    if (g.onScaleUpdate) g.onScaleUpdate(u);
  }
}

void PointerRouter::arenaUp(const PointerEvent& e) {
  if (!seq_) return;
  Sequence& s = *seq_;
  s.current.erase(e.pointer);
  if (!s.current.empty()) return;
  // The member is empty before any callback runs, so a press dispatched from inside one begins a
  // new sequence.
  auto seq = std::move(seq_);
  if (seq->longPressTimer) root_.scheduler().cancel(seq->longPressTimer);
  bool cancelled = e.phase == PointerPhase::cancel;
  if (seq->mode == Sequence::Mode::pan && seq->winner) {
    // A cancelled pan still gets its end call, with zero velocity so that nothing is flung.
    if (auto& f = seq->winner->gestureProps()->onPanEnd) f(cancelled ? Point{} : seq->velocity);
    return;
  }
  if (seq->mode == Sequence::Mode::scale && seq->winner) {
    if (auto& f = seq->winner->gestureProps()->onScaleEnd) f();
    return;
  }
  if (seq->mode != Sequence::Mode::undecided || seq->movedTooFar || cancelled) return;
  // The peak count decides: three fingers lifted one after another report 3. If no member handles
  // it, the contact does not fall back to a single tap.
  if (seq->maxPointers >= 2) {
    for (auto* n : seq->members)
      if (auto& f = n->gestureProps()->onMultiTap) return f(seq->maxPointers);
    return;
  }
  for (auto* n : seq->members) {
    const GestureProps& g = *n->gestureProps();
    // A secondary press looks only for a secondary handler, so a node with just `onTap` is passed
    // over. The first match takes the tap alone.
    if (seq->secondary ? bool(g.onSecondaryTap) : (g.onTap || g.onDoubleTap)) {
      resolveTap(n, n->fromRoot(e.position), seq->secondary);
      return;
    }
  }
}

void PointerRouter::tapNode(InteractiveNode* n) {
  // There is no pointer position here, so the handler gets the node's centre.
  if (n->gestureProps() && n->gestureProps()->onTap) resolveTap(n, {n->size.width / 2, n->size.height / 2}, false);
}

void PointerRouter::resolveTap(InteractiveNode* n, Point local, bool secondary) {
  const GestureProps& g = *n->gestureProps();
  if (secondary) return g.onSecondaryTap(local);
  // Without a double-tap handler there is nothing to wait for, and the tap runs at once. A tap
  // pending on another node is left to its own timer.
  if (!g.onDoubleTap) {
    if (g.onTap) g.onTap(local);
    return;
  }
  auto& sched = root_.scheduler();
  if (pendingTapNode_ == n && (local - pendingTapAt_).distance() <= kDoubleTapSlop) {
    sched.cancel(pendingTapTimer_);
    pendingTapTimer_ = 0;
    pendingTapNode_ = nullptr;
    g.onDoubleTap(local);
    return;
  }
  // A second tap on the same node but beyond the slop comes here too: 50 px away, the first runs
  // as a single tap and the second starts its own wait.
  if (pendingTapNode_ && pendingTapTimer_) {
    // A tap elsewhere settles the earlier one as a single tap.
    sched.cancel(pendingTapTimer_);
    auto* earlier = pendingTapNode_;
    Point at = pendingTapAt_;
    pendingTapNode_ = nullptr;
    if (auto& f = earlier->gestureProps()->onTap) f(at);
  }
  pendingTapNode_ = n;
  pendingTapAt_ = local;
  pendingTapTimer_ = sched.schedule(kDoubleTapTimeout, [this] {
    pendingTapTimer_ = 0;
    // Cleared before the handler runs, so a tap made from within it does not pair with this one.
    auto* node = std::exchange(pendingTapNode_, nullptr);
    if (node)
      if (auto& f = node->gestureProps()->onTap) f(pendingTapAt_);
  });
}

}  // namespace plumo::ui
