/*
 * Chooses the scheduler that app timers run on, and builds one-shot timers, repeating timers and
 * an awaitable delay on its one-shot schedule(). In both timer classes an id of 0 means nothing is
 * pending. Their callbacks capture this, so a pending one has to be cancelled before the timer
 * goes.
 */
#include "base/async/scheduler.h"

#include "base/async/glib_scheduler.h"

namespace plumo::async {
namespace {
Scheduler* installed = nullptr;
}

Scheduler& appScheduler() {
  if (installed != nullptr) return *installed;
  static GlibScheduler defaultScheduler(nullptr);
  return defaultScheduler;
}

// Scopes nest, so they must end in reverse order of their creation.
ScopedScheduler::ScopedScheduler(Scheduler& s) : previous_(installed) { installed = &s; }
ScopedScheduler::~ScopedScheduler() { installed = previous_; }

void Timer::start(Millis delay, std::function<void()> fn) {
  cancel();
  id_ = scheduler_->schedule(delay, [this, fn = std::move(fn)] {
    // Cleared before the call, so fn may start the timer again and the new id is kept.
    id_ = 0;
    fn();
  });
}

void Timer::cancel() {
  if (id_ != 0) scheduler_->cancel(std::exchange(id_, 0));
}

void PeriodicTimer::start(Millis period, std::function<void()> tick) {
  cancel();
  period_ = period;
  tick_ = std::move(tick);
  arm();
}

void PeriodicTimer::arm() {
  id_ = scheduler_->schedule(period_, [this] {
    arm();  // re-armed first, so the tick may cancel
    auto tick = tick_;  // the tick may also destroy this timer
    tick();
  });
}

void PeriodicTimer::cancel() {
  if (id_ != 0) scheduler_->cancel(std::exchange(id_, 0));
}

Task<void> delay(Millis d, Scheduler& s) {
  auto [task, done] = makePending<void>();
  s.schedule(d, [done]() mutable { done.resolve(); });
  return std::move(task);
}

}  // namespace plumo::async
