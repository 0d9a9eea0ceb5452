/*
 * Lets coroutines wait for earlier page work: a wait with nothing outstanding returns a finished
 * task, otherwise it parks a completer to be resolved later.
 */
#include "app/state/page_order.h"

namespace plumo::app {

void HandoffTickets::end(uint64_t ticket) {
  open_.erase(ticket);
  // With tickets 3 and 5 open, ending 3 releases marks up to 5; a mark of 6 keeps waiting.
  const uint64_t lowestOpen = open_.empty() ? next_ : *open_.begin();
  std::vector<async::Completer<void>> ready;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (it->first <= lowestOpen) {
      ready.push_back(it->second);
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
  // Resolved after the loop, so a waiter that calls back in cannot invalidate the iterator.
  for (auto& r : ready) r.resolve();
}

async::Task<void> HandoffTickets::drainedBefore(uint64_t mark) {
  if (open_.empty() || *open_.begin() >= mark) return async::ready();
  auto [task, done] = async::makePending<void>();
  waiters_.emplace_back(mark, done);
  return std::move(task);
}

async::Task<void> PageOrder::pageOpsSettled() {
  if (pendingPageOps == 0) return async::ready();
  auto [task, done] = async::makePending<void>();
  afterPageOps.push_back(done);
  return std::move(task);
}

async::Task<void> PageOrder::loadLanded(int page) {
  auto it = loads.find(page);
  if (it == loads.end()) return async::ready();
  auto [task, done] = async::makePending<void>();
  it->second.push_back(done);
  return std::move(task);
}

void PageOrder::finishLoad(int page) {
  auto it = loads.find(page);
  if (it == loads.end()) return;
  auto waiters = std::move(it->second);
  // Erased before resolving, so a resumed waiter asking again finds this load over.
  loads.erase(it);
  for (auto& w : waiters) w.resolve();
}

}  // namespace plumo::app
