// Pointer input: events with pointer kind, pressure and buttons; hit-test behaviours; raw
// listeners; hover regions with cursors; and a gesture arena deciding between tap, double tap,
// long press, pan, scale and multi-finger taps. Time comes from the root's scheduler.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/async/scheduler.h"
#include "ui/element.h"

namespace plumo::ui {

enum class PointerKind { mouse, pen, touch, eraser };
enum class PointerPhase { down, move, up, cancel, hover, scroll };

constexpr uint32_t kPrimaryButton = 1, kSecondaryButton = 2, kMiddleButton = 4;
constexpr uint32_t kBarrelButton = 0x02, kSecondBarrelButton = 0x04;  // stylus side buttons held

struct PointerEvent {
  PointerPhase phase = PointerPhase::down;
  PointerKind kind = PointerKind::mouse;
  int pointer = 0;     // distinguishes fingers
  Point position{};      // root coordinates
  Point local{};         // filled in per receiver
  double pressure = 1;  // 0..1; 1 for devices without pressure
  uint32_t buttons = kPrimaryButton;
  uint32_t stylusButtons = 0;
  Point scrollDelta{};     // scroll phase: logical pixels (wheel clicks are converted by the host)
};

// Gesture tuning, in logical pixels and milliseconds.
constexpr double kTouchSlop = 8;
constexpr double kDoubleTapSlop = 40;
constexpr async::Millis kDoubleTapTimeout{300};
constexpr async::Millis kLongPressTimeout{500};

struct PanUpdate {
  Point local{};
  Point delta{};
};
struct ScaleUpdate {
  Point focal{};  // local coordinates
  double scale = 1;
  Point focalDelta{};
};

struct GestureProps {
  HitBehavior behavior = HitBehavior::deferToChild;
  std::function<void(Point)> onTap{}, onDoubleTap{}, onLongPress{}, onSecondaryTap{};
  std::function<void(Point)> onPanStart{};
  std::function<void(const PanUpdate&)> onPanUpdate{};
  std::function<void(Point velocity)> onPanEnd{};
  std::function<void(Point focal)> onScaleStart{};
  std::function<void(const ScaleUpdate&)> onScaleUpdate{};
  std::function<void()> onScaleEnd{};
  std::function<void(int fingers)> onMultiTap{};  // two or more fingers down and up without moving
  double panSlop = kTouchSlop;                  // 0: a pan starts on the first movement
  El child{};
};
El gestures(GestureProps p);

using PointerHandler = std::function<void(const PointerEvent&)>;
struct ListenerProps {
  HitBehavior behavior = HitBehavior::deferToChild;
  PointerHandler onDown{}, onMove{}, onUp{}, onCancel{}, onHover{}, onScroll{};
  El child{};
};
El pointerListener(ListenerProps p);

struct MouseRegionProps {
  std::function<void()> onEnter{}, onExit{};
  std::string cursor{};  // CSS name, e.g. "pointer", "text"
  El child{};
};
El mouseRegion(MouseRegionProps p);

// Not hit at all: pointers fall through to what lies beneath.
El ignorePointer(El child);
// Hit, but nothing inside receives the pointer.
El absorbPointer(El child);

// Nodes that receive pointer events from the router.
class InteractiveNode : public Node {
 public:
  virtual HitBehavior behavior() const { return HitBehavior::deferToChild; }
  virtual const GestureProps* gestureProps() const { return nullptr; }
  virtual void onPointer(const PointerEvent&) {}
  // A wheel turn goes to the innermost receiver that takes it, and to no other.
  virtual bool takesScroll(const PointerEvent&) const { return false; }
  bool hitTest(HitResult& r, Point p) override;
  void unmount() override;
};

class PointerRouter {
 public:
  explicit PointerRouter(UiRoot& root);
  ~PointerRouter();
  void dispatch(const PointerEvent& e);
  // The hit path (innermost first) at a root point.
  HitResult hitTest(Point p);
  // Sends every further event of `pointer` to `n` alone until it goes up.
  void capture(int pointer, Node* n);
  // A tap on `n` itself, as the arena gives one (a double-tap detector still waits for a second):
  // what a reader's click or a key press on a focused control runs.
  void tapNode(InteractiveNode* n);
  void forget(Node* n);
  std::string cursor() const;

 private:
  struct Sequence;
  void arenaDown(const PointerEvent& e, const std::vector<InteractiveNode*>& path);
  void arenaMove(const PointerEvent& e);
  void arenaUp(const PointerEvent& e);
  void resolveTap(InteractiveNode* n, Point local, bool secondary);
  void send(InteractiveNode* n, const PointerEvent& e);
  void updateHover(const PointerEvent& e);

  UiRoot& root_;
  std::map<int, std::vector<InteractiveNode*>> paths_{};  // pointer -> captured receivers
  std::vector<InteractiveNode*> hovered_{};
  std::unique_ptr<Sequence> seq_;  // the pointers down now; defined in input.cpp
  // A first tap waiting to see whether a second makes it a double tap.
  InteractiveNode* pendingTapNode_ = nullptr;
  Point pendingTapAt_{};
  async::Scheduler::TimerId pendingTapTimer_ = 0;
};

}  // namespace plumo::ui
