// Keeps page numbers meaning the same page on both sides of the bridge. The engine's pool runs
// calls in any order, so a page delete or move first waits for the notebook's calls already
// handed to storage (by ticket: later ones are not waited for), and a stroke save or page load
// that starts meanwhile waits for the delete or move, then uses the page numbering it left.
// A stroke save also waits for a load of its page in flight, so the load never reads it too.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/async/task.h"

namespace plumo::app {

class HandoffTickets {
 public:
  uint64_t begin() {
    open_.insert(next_);
    return next_++;
  }
  void end(uint64_t ticket);
  // Every ticket handed out from now on is at least mark().
  uint64_t mark() const { return next_; }
  // Completes once no ticket below `mark` is open.
  async::Task<void> drainedBefore(uint64_t mark);

 private:
  uint64_t next_ = 1;
  std::set<uint64_t> open_;
  std::vector<std::pair<uint64_t, async::Completer<void>>> waiters_;
};

struct PageOrder {
  HandoffTickets handoffs;
  // Page deletes and moves asked for and not yet finished; they run one at a time.
  int pendingPageOps = 0;
  bool pageOpRunning = false;
  std::vector<async::Completer<void>> pageOpTurns;   // deletes and moves waiting for their turn
  std::vector<async::Completer<void>> afterPageOps;  // saves and loads waiting for them all
  // Pages whose strokes are being loaded, with those waiting for the load.
  std::map<int, std::vector<async::Completer<void>>> loads;

  async::Task<void> pageOpsSettled();
  async::Task<void> loadLanded(int page);
  void finishLoad(int page);
};

// One storage call in flight, counted for the page delete or move that comes after it.
class HandedToStorage {
 public:
  explicit HandedToStorage(const std::shared_ptr<PageOrder>& order)
      : order_(order), ticket_(order->handoffs.begin()) {}
  ~HandedToStorage() {
    if (auto o = order_.lock()) o->handoffs.end(ticket_);
  }
  HandedToStorage(const HandedToStorage&) = delete;
  HandedToStorage& operator=(const HandedToStorage&) = delete;

 private:
  std::weak_ptr<PageOrder> order_;
  uint64_t ticket_;
};

}  // namespace plumo::app
