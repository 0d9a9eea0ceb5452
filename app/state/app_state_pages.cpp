// AppStatePages: the current page, the page count and the page-keyed caches, which follow the
// page numbering when pages are deleted or moved (undo history included, so an edit is never
// applied to another page than its own). Deletes and moves keep page numbers in step with
// storage through PageOrder (page_order.h).
#include <algorithm>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"

namespace plumo::app {

namespace {

int movedIndex(int k, int from, int to) {
  if (k == from) return to;
  if (from < to && k > from && k <= to) return k - 1;
  if (to < from && k >= to && k < from) return k + 1;
  return k;
}

template <class M>
void dropAndShift(M& m, int page) {
  M out;
  for (auto& [k, v] : m) {
    if (k == page) continue;
    out.emplace(k > page ? k - 1 : k, std::move(v));
  }
  m = std::move(out);
}

template <class M>
void renumber(M& m, int from, int to) {
  M out;
  for (auto& [k, v] : m) out.emplace(movedIndex(k, from, to), std::move(v));
  m = std::move(out);
}

// Holds a page delete or move from its call to its end: saves and loads wait while any is
// pending, and they take their turns one at a time.
class PageOpTurn {
 public:
  explicit PageOpTurn(const std::shared_ptr<PageOrder>& order) : order_(order) { ++order->pendingPageOps; }
  ~PageOpTurn() {
    auto o = order_.lock();
    if (!o) return;
    if (holding_) {
      if (o->pageOpTurns.empty()) {
        o->pageOpRunning = false;
      } else {
        auto next = o->pageOpTurns.front();
        o->pageOpTurns.erase(o->pageOpTurns.begin());
        next.resolve();  // the turn passes on
      }
    }
    if (--o->pendingPageOps == 0) {
      auto waiting = std::move(o->afterPageOps);
      o->afterPageOps.clear();
      for (auto& w : waiting) w.resolve();
    }
  }
  PageOpTurn(const PageOpTurn&) = delete;
  PageOpTurn& operator=(const PageOpTurn&) = delete;

  async::Task<void> take() {
    holding_ = true;
    auto o = order_.lock();
    if (!o->pageOpRunning) {
      o->pageOpRunning = true;
      return async::ready();
    }
    auto [task, done] = async::makePending<void>();
    o->pageOpTurns.push_back(done);
    return std::move(task);
  }

 private:
  std::weak_ptr<PageOrder> order_;
  bool holding_ = false;
};

}  // namespace

async::Task<void> AppState::loadPage(int page) {
  // A page number asked for while a delete or move runs means the numbering it leaves.
  if (pageOrder_->pendingPageOps > 0) co_await guard(pageOrder_->pageOpsSettled());
  if (page < 0 || page >= pageCount) co_return;
  const int generation = notebookGeneration_;
  currentPage = page;
  rememberCurrentPage();
  bool loaded = false;
  for (;;) {
    if (pageOrder_->loads.count(page) > 0) {
      co_await guard(pageOrder_->loadLanded(page));  // one storage load of a page at a time, shared
      if (generation != notebookGeneration_) co_return;
      continue;
    }
    if (strokesByPage.count(page) > 0 || loaded) break;
    loaded = true;
    co_await loadStrokesOf(page, generation);
    if (generation != notebookGeneration_) co_return;  // another notebook is open now
  }
  if (flagsByPage.count(page) == 0) {
    co_await loadPageFlags(page);
    if (generation != notebookGeneration_) co_return;
  }
  detach(refreshRecognitionDebug(page));
  if (boardSessionsByPage.count(page) == 0) detach(loadPageSessions(page));
  if (scriptsByPage.count(page) == 0) detach(loadPageScripts(page));
  notifyListeners();
}

async::Task<void> AppState::loadStrokesOf(int page, int generation) {
  pageOrder_->loads[page];
  std::shared_ptr<PageOrder> order = pageOrder_;
  std::exception_ptr failure;
  {
    HandedToStorage handed(order);
    std::vector<bridge::RawStrokeDto> stored;
    try {
      stored = co_await guard(storageLoadStrokes(static_cast<uint32_t>(page)));
    } catch (const async::TaskCancelled&) {
      order->finishLoad(page);
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure && generation == notebookGeneration_) {
      StrokeList list;
      list.reserve(stored.size());
      for (const auto& dto : stored) list.push_back(makeStroke(strokeDtoToCommitted(dto)));
      // Strokes committed while the load ran are shown already; they go after the stored ones
      // (their saves wait for this load, so storage did not hand them back as well).
      if (auto it = strokesByPage.find(page); it != strokesByPage.end())
        list.insert(list.end(), it->second.begin(), it->second.end());
      strokesByPage[page] = std::move(list);
    }
  }
  order->finishLoad(page);
  if (failure) std::rethrow_exception(failure);
}

async::Task<std::optional<int>> AppState::pageForSave(int page, StrokeRef stroke) {
  bool waited = false;
  for (;;) {
    if (pageOrder_->pendingPageOps > 0) {
      waited = true;
      co_await guard(pageOrder_->pageOpsSettled());
      continue;
    }
    int holding = -1;
    if (auto it = strokesByPage.find(page); it != strokesByPage.end() && indexOfStroke(it->second, stroke) >= 0) {
      holding = page;
    } else {
      for (const auto& [p, list] : strokesByPage)
        if (indexOfStroke(list, stroke) >= 0) holding = p;
    }
    const int target = holding >= 0 ? holding : page;
    if (pageOrder_->loads.count(target) > 0) {
      waited = true;
      co_await guard(pageOrder_->loadLanded(target));
      continue;
    }
    if (holding < 0 && waited) co_return std::nullopt;
    co_return target;
  }
}

async::Task<void> AppState::addPage() {
  WriteScope operation(writes_);  // a notebook switch waits for it
  const int generation = notebookGeneration_;
  uint32_t count = co_await guard(storageAddPage(nowMillis(), std::string(kOriginLabel)));
  if (generation != notebookGeneration_) co_return;  // begun while a switch was under way
  pageCount = static_cast<int>(count);
  markDocumentChanged();
  notifyListeners();
  co_await loadPage(pageCount - 1);
}

async::Task<void> AppState::duplicatePage(int page) {
  WriteScope operation(writes_);
  StrokeList source;
  if (auto it = strokesByPage.find(page); it != strokesByPage.end()) source = it->second;
  uint32_t count = co_await guard(storageAddPage(nowMillis(), std::string(kOriginLabel)));
  pageCount = static_cast<int>(count);
  const int newPage = pageCount - 1;
  StrokeList copies;
  for (const auto& s : source) copies.push_back(makeStroke(s->withoutId()));
  strokesByPage[newPage] = copies;
  co_await saveBatch(newPage, copies);  // a failed save queues it and the rest for the retry
  markDocumentChanged();
  notifyListeners();
  co_await loadPage(newPage);
}

void AppState::remapAfterDelete(int page) {
  if (strokeHooks.pagesRenumbered)
    strokeHooks.pagesRenumbered([page](int k) { return k == page ? -1 : k > page ? k - 1 : k; });
  dropAndShift(strokesByPage, page);
  dropAndShift(flagsByPage, page);
  dropAndShift(boardSessionsByPage, page);
  dropAndShift(scriptsByPage, page);
  remapCapturePages([page](int k) { return k == page ? -1 : k > page ? k - 1 : k; });
  dropAndShift(recognisedRowsByPage, page);
  dropAndShift(recognitionModelByPage, page);
  dropAndShift(contextSentCounts, page);
  std::set<int> unreadable;
  for (int k : unreadableFlagPages_)
    if (k != page) unreadable.insert(k > page ? k - 1 : k);
  unreadableFlagPages_ = std::move(unreadable);
  for (auto* stack : {&undoStack, &redoStack}) {
    std::vector<StrokeEdit> kept;
    for (auto& e : *stack) {
      if (e.page == page) continue;
      if (e.page > page) --e.page;
      kept.push_back(std::move(e));
    }
    *stack = std::move(kept);
  }
}

void AppState::remapAfterMove(int from, int to) {
  if (strokeHooks.pagesRenumbered) strokeHooks.pagesRenumbered([from, to](int k) { return movedIndex(k, from, to); });
  renumber(strokesByPage, from, to);
  renumber(flagsByPage, from, to);
  renumber(boardSessionsByPage, from, to);
  renumber(scriptsByPage, from, to);
  remapCapturePages([from, to](int k) { return movedIndex(k, from, to); });
  renumber(recognisedRowsByPage, from, to);
  renumber(recognitionModelByPage, from, to);
  renumber(contextSentCounts, from, to);
  std::set<int> unreadable;
  for (int k : unreadableFlagPages_) unreadable.insert(movedIndex(k, from, to));
  unreadableFlagPages_ = std::move(unreadable);
  for (auto* stack : {&undoStack, &redoStack})
    for (auto& e : *stack) e.page = movedIndex(e.page, from, to);
}

async::Task<void> AppState::deletePage(int page) {
  if (pageCount <= 1) co_return;
  {
    WriteScope operation(writes_);  // a notebook switch waits for it
    const int generation = notebookGeneration_;
    const uint64_t handedBefore = pageOrder_->handoffs.mark();
    PageOpTurn turn(pageOrder_);
    co_await guard(turn.take());
    // Calls already handed over may still run in any order; a later save waits for this delete.
    co_await guard(pageOrder_->handoffs.drainedBefore(handedBefore));
    if (generation != notebookGeneration_ || pageCount <= 1) co_return;
    co_await guard(storageDeletePage(static_cast<uint32_t>(page), nowMillis(), std::string(kOriginLabel)));
    remapAfterDelete(page);
    pageCount -= 1;
    currentPage = std::clamp(currentPage, 0, pageCount - 1);
    markDocumentChanged();
    notifyListeners();
  }
  // The page now current may be one that was never loaded (the next page moved into its place).
  // Loaded once the turn is given back, since loads wait for page deletes.
  co_await loadPage(currentPage);
}

async::Task<void> AppState::reorderPage(int from, int to) {
  if (from < 0 || from >= pageCount || to < 0 || to >= pageCount || from == to) co_return;
  WriteScope operation(writes_);  // a notebook switch waits for it
  const int generation = notebookGeneration_;
  const uint64_t handedBefore = pageOrder_->handoffs.mark();
  PageOpTurn turn(pageOrder_);
  co_await guard(turn.take());
  co_await guard(pageOrder_->handoffs.drainedBefore(handedBefore));
  if (generation != notebookGeneration_ || from >= pageCount || to >= pageCount) co_return;
  co_await guard(storageMovePage(static_cast<uint32_t>(from), static_cast<uint32_t>(to)));
  remapAfterMove(from, to);
  currentPage = movedIndex(currentPage, from, to);
  rememberCurrentPage();
  markDocumentChanged();
  notifyListeners();
}

async::Task<void> AppState::openBlankPage() {
  if (!currentNotebook) {
    if (notebooks.empty()) co_return;
    co_await openNotebook(notebooks.front());
  }
  if (pageCount <= 0) co_return;
  co_await loadPage(pageCount - 1);
  if (auto it = strokesByPage.find(pageCount - 1); it != strokesByPage.end() && !it->second.empty())
    co_await addPage();
}

void AppState::rememberCurrentPage() {
  if (!currentNotebook || currentNotebook->id.empty() || preferences == nullptr) return;
  preferences->setInt(lastPageKey(currentNotebook->id), currentPage);
}

int AppState::recallLastPage() const {
  if (!rememberLastPage || !currentNotebook || currentNotebook->id.empty() || pageCount <= 0) return 0;
  int64_t stored = 0;
  if (preferences != nullptr) stored = preferences->getInt(lastPageKey(currentNotebook->id)).value_or(0);
  return static_cast<int>(std::clamp<int64_t>(stored, 0, pageCount - 1));
}

}  // namespace plumo::app
