/*
 * Scrolls the page column by changing the shared view transform and keeps the hub's current page
 * in step with it. Each change of the transform, animation ticks included, comes back through the
 * listener to syncVisiblePage, which loads the page now in view. load notes the page in asked_,
 * and that is how followCurrentPage tells this object's own requests from changes the hub made by
 * itself.
 */
#include "canvas/page/page_navigation.h"

#include <utility>

namespace plumo::canvas {

PageNavigator::PageNavigator(ViewTransform& transform, PageNavigationHost host, async::Scheduler& scheduler)
    : transform_(transform), host_(std::move(host)), scheduler_(scheduler) {
  listener_ = transform_.addListener([this] { syncVisiblePage(); });
}

PageNavigator::~PageNavigator() {
  transform_.removeListener(listener_);
  // The jumps' listeners write to the transform through this object, so they are stopped first. A
  // removal already posted finds alive_ expired and does nothing.
  for (auto& j : jumps_) j->stop();
}

double PageNavigator::pitch() const {
  const PageGeometry& g = host_.geometry();
  return g.pageHeight + g.pageGap;
}

void PageNavigator::scrollContentBy(double dy) {
  if (dy == 0) return;
  const PageGeometry& g = host_.geometry();
  transform_.set(scrolledBy(transform_.value(), dy, {g.pageHeight, g.pageGap, g.viewHeight, host_.pageCount()}));
}

void PageNavigator::scrollToPage(int page) {
  if (host_.geometry().pageHeight == 0) return;
  double from = tyOf(transform_.value());
  // A page's top reaches the viewport's top when the translation cancels its zoomed offset: page 2
  // at pitch 1000 and zoom 1.5 needs -3000.
  double to = -page * pitch() * zoomOf(transform_.value());
  jumps_.push_back(std::make_unique<ui::AnimationController>(kJump, scheduler_));
  // A std::list keeps iterators and elements in place while other jumps come and go, so the
  // handlers below may hold on to both.
  auto it = std::prev(jumps_.end());
  ui::AnimationController& jump = **it;
  // The two ends are fixed at the start, but every tick works on the transform's present value.
  jump.addListener([this, &jump, from, to] { transform_.set(withTy(transform_.value(), ui::lerp(from, to, jump.value()))); });
  std::weak_ptr<bool> alive = alive_;
  jump.onStatus = [this, it, alive](ui::AnimationStatus s) {
    if (s != ui::AnimationStatus::completed) return;
    // Not from inside the controller's own tick.
    scheduler_.post([this, it, alive] {
      if (!alive.expired()) jumps_.erase(it);
    });
  };
  jump.forward();
  load(page);
}

void PageNavigator::nextPage() {
  int i = host_.pageIndex();
  if (i < host_.pageCount() - 1) scrollToPage(i + 1);
}

void PageNavigator::previousPage() {
  int i = host_.pageIndex();
  if (i >= 1) scrollToPage(i - 1);
}

void PageNavigator::maybeRestoreScroll(const std::optional<std::string>& openNotebookId) {
  // Before anything is restored restoredFor_ is empty, so having no notebook open counts as done.
  if (openNotebookId == restoredFor_) return;
  if (host_.geometry().pageHeight <= 0) return;  // tried again after the next layout
  restoredFor_ = openNotebookId;
  const ui::Matrix& m = transform_.value();
  transform_.set(withTy(m, -host_.pageIndex() * pitch() * zoomOf(m)));
}

void PageNavigator::syncVisiblePage() {
  const PageGeometry& g = host_.geometry();
  int n = host_.pageCount();
  if (g.pageHeight <= 0 || g.viewHeight <= 0 || n <= 0) return;
  const ui::Matrix& m = transform_.value();
  int p = visiblePageAt(n, pitch(), tyOf(m), g.viewHeight, zoomOf(m));
  // This runs at every scroll step, so the page is loaded only when it differs from the current
  // one.
  if (p != host_.pageIndex()) load(p);
}

void PageNavigator::load(int page) {
  // Noted before the hub is called, so it is already in place if the hub's change leads straight
  // to followCurrentPage.
  asked_ = page;
  if (host_.loadPage) host_.loadPage(page);
}

void PageNavigator::followCurrentPage(const std::optional<std::string>& openNotebookId) {
  const int current = host_.pageIndex();
  // Recorded ahead of every early return, so the next call compares with the page seen now.
  const std::optional<int> before = std::exchange(seenPage_, current);
  if (openNotebookId != seenNotebook_) {
    seenNotebook_ = openNotebookId;
    // The noted page number belonged to the previous notebook.
    asked_ = -1;
    return;
  }
  if (!before || *before == current || current == asked_ || current < 0 || current >= host_.pageCount()) return;
  // Already under the viewport's middle. Not the clamped visible page: after the last page is
  // deleted the view may look at the space below the column.
  const PageGeometry& g = host_.geometry();
  const ui::Matrix& m = transform_.value();
  // Undoes zoom and translation for the viewport's middle: height 800, translation -600 and zoom 2
  // give (400 + 600) / 2 = 500.
  const double middle = (g.viewHeight / 2 - tyOf(m)) / zoomOf(m);
  // The range runs to the next page's top, so the gap below counts as part of the page.
  if (g.pageHeight > 0 && middle >= current * pitch() && middle < (current + 1) * pitch()) return;
  scrollToPage(current);
}

}  // namespace plumo::canvas
