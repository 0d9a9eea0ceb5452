/*
 * Holds timers in a map sorted by deadline and id, and runs them from the front as virtual time
 * advances.
 */
#include "base/async/fake_scheduler.h"

namespace plumo::async {

Scheduler::TimerId FakeScheduler::schedule(Millis delay, std::function<void()> fn) {
  TimerId id = next_++;
  timers_.emplace(std::make_pair(now_ + (delay.count() < 0 ? Millis(0) : delay), id), std::move(fn));
  return id;
}

void FakeScheduler::cancel(TimerId id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

void FakeScheduler::advance(Millis d) {
  const Millis target = now_ + d;
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    // Taken out before it runs, so its callback may schedule or cancel freely. During advance(20),
    // a timer at 10 that schedules 5 more fires again at 15.
    auto node = timers_.extract(timers_.begin());
    now_ = node.key().first;
    node.mapped()();
  }
  now_ = target;
}

}  // namespace plumo::async
