// Scrolling: a controller (offset, jumps, animated scrolls), a scroll view over one child, and a
// lazy list that builds only the items in view. Wheel, smooth scroll and drag move them; a drag
// released with speed flings on with friction.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "ui/animation.h"
#include "ui/input.h"
#include "ui/layout.h"

namespace plumo::ui {

class ScrollController {
 public:
  explicit ScrollController(async::Scheduler& s = async::appScheduler());
  ~ScrollController();
  double offset() const { return offset_; }
  double maxOffset() const { return maxOffset_; }
  double viewport() const { return viewport_; }
  void jumpTo(double offset);
  void animateTo(double offset, async::Millis duration, Curve curve = curves::easeOutCubic);
  // Starts a fling at `velocity` logical pixels per second (decays with friction).
  void fling(double velocity);
  bool moving() const;
  void stop();
  std::function<void()> onChanged{};  // set by the view; screens may read offset() in it too

  // The view reports its extent after layout.
  void setExtents(double viewport, double content);

 private:
  void flingTick();
  async::Scheduler& sched_;
  double offset_ = 0, maxOffset_ = 0, viewport_ = 0;
  std::unique_ptr<AnimationController> anim_{};
  double animFrom_ = 0, animTo_ = 0;
  Curve animCurve_ = curves::linear;
  double velocity_ = 0;
  async::Millis lastFling_{0};
  async::Scheduler::TimerId flingTimer_ = 0;
};

struct ScrollProps {
  Axis axis = Axis::vertical;
  std::shared_ptr<ScrollController> controller{};  // made by the view when absent
  El child{};
  // The view moves only through its controller: wheel and drag are left to its owner (a page
  // that draws ink with the pointer scrolls it itself).
  bool ownerScrolls = false;
};
El scrollView(ScrollProps p);

struct LazyListProps {
  Axis axis = Axis::vertical;
  int itemCount = 0;
  double itemExtent = 48;  // every item has this main-axis size
  std::function<El(int)> builder{};
  std::shared_ptr<ScrollController> controller{};
};
El lazyList(LazyListProps p);

// A reader's scroll action: moves a scroll view or lazy list on by most of its view. False for any
// other node, or one already at its end.
bool scrollOnePage(Node& n);
// How many items the lazy list under `n` has built (for tests).
int builtItemCount(const Node& n);

// A column whose keyed children can be dragged to a new place after a long press.
struct ReorderableProps {
  std::vector<El> children{};  // each keyed
  double itemExtent = 48;
  std::function<void(int from, int to)> onReorder{};  // `to` is the row's index once it is in its new place
  // 0: a long press anywhere on a row moves it. Otherwise only a press within this distance of the
  // row's leading edge (its drag handle) moves it, at once, and the press is not a scroll.
  double handleExtent = 0;
};
El reorderableList(ReorderableProps p);

}  // namespace plumo::ui
