// A scheduler for tests: time stands still until advance() moves it, firing every timer that
// falls due, in deadline order (ties in the order they were scheduled). Nothing sleeps.
#pragma once

#include <map>
#include <utility>

#include "base/async/scheduler.h"

namespace plumo::async {

class FakeScheduler : public Scheduler {
 public:
  // epochStart: the wall clock reading at monotonic time 0.
  explicit FakeScheduler(double epochStart = 1'700'000'000'000.0) : epochStart_(epochStart) {}

  Millis monotonicNow() const override { return now_; }
  double epochMillis() const override { return epochStart_ + static_cast<double>(now_.count()); }
  TimerId schedule(Millis delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  // Moves time forward by d, running each timer at its own deadline.
  void advance(Millis d);
  // Runs what is due now (posted work and zero delays) without moving time.
  void runDue() { advance(Millis(0)); }
  size_t pendingCount() const { return timers_.size(); }
  // Sets the wall clock without moving monotonic time (a run that must start at a given moment).
  void setEpochStart(double epochStart) { epochStart_ = epochStart; }

 private:
  Millis now_{0};
  double epochStart_;
  TimerId next_ = 1;
  // (deadline, id) orders by due time, then by scheduling order.
  std::map<std::pair<Millis, TimerId>, std::function<void()>> timers_;
};

}  // namespace plumo::async
