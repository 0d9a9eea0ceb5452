// Moving the page column vertically: wheel and trackpad scrolling within the column, animated
// jumps to a page, the jump to the remembered page when another notebook opens, and keeping the
// hub's current page in step with the page in the middle of the viewport.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "base/async/scheduler.h"
#include "canvas/page/page_geometry.h"
#include "canvas/page/view_transform.h"
#include "ui/animation.h"

namespace plumo::canvas {

struct PageNavigationHost {
  std::function<const PageGeometry&()> geometry;
  std::function<int()> pageCount;
  std::function<int()> pageIndex;
  std::function<void(int page)> loadPage;  // makes it the current page, loading its strokes
};

class PageNavigator {
 public:
  static constexpr async::Millis kJump{320};

  // Follows every change of `transform` (which must outlive this) with the current page.
  PageNavigator(ViewTransform& transform, PageNavigationHost host, async::Scheduler& scheduler);
  ~PageNavigator();
  PageNavigator(const PageNavigator&) = delete;
  PageNavigator& operator=(const PageNavigator&) = delete;

  void scrollContentBy(double dy);
  // Wheel: turning it down (a positive delta) moves the pages up. Horizontal deltas are ignored.
  void applyScrollDelta(ui::Point scrollDelta) { scrollContentBy(-scrollDelta.y); }
  // Trackpad pan-and-zoom: only the vertical pan counts.
  void onPanZoomUpdate(ui::Point panDelta) { scrollContentBy(panDelta.y); }
  // Animates the page's top edge to the viewport's top; the page is made current at once.
  void scrollToPage(int page);
  void nextPage();
  void previousPage();
  // Jumps without animation to the current page when another notebook has opened.
  void maybeRestoreScroll(const std::optional<std::string>& openNotebookId);
  bool restoredFor(const std::optional<std::string>& notebookId) const { return notebookId == restoredFor_; }
  void syncVisiblePage();
  bool jumping() const { return !jumps_.empty(); }
  // Run on every change of the hub: when the hub made another page current by itself (a page
  // added, duplicated, deleted or moved, a blank page opened from the desk), jumps to it, so the
  // page shown and written on is the one the pages list selects. Pages this navigator asked for,
  // and a newly opened notebook (restored instead), are not followed.
  void followCurrentPage(const std::optional<std::string>& openNotebookId);

 private:
  double pitch() const;
  void load(int page);

  ViewTransform& transform_;
  PageNavigationHost host_;
  async::Scheduler& scheduler_;
  int listener_ = 0;
  std::optional<std::string> restoredFor_;
  // What followCurrentPage saw last, and the page last asked of the hub.
  std::optional<int> seenPage_;
  std::optional<std::string> seenNotebook_;
  int asked_ = -1;
  // One controller per jump, dropped after its last tick.
  std::list<std::unique_ptr<ui::AnimationController>> jumps_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace plumo::canvas
