// The one scheduler every app timer and clock reading goes through, so tests can swap in
// FakeScheduler and advance time without sleeping. Used on the main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/async/task.h"

namespace plumo::async {

using Millis = std::chrono::milliseconds;

class Scheduler {
 public:
  using TimerId = uint64_t;
  virtual ~Scheduler() = default;

  // Monotonic time, for measuring intervals.
  virtual Millis monotonicNow() const = 0;
  // Wall time in whole milliseconds since the Unix epoch (the "now" the engine stores).
  virtual double epochMillis() const = 0;

  // Runs fn once after `delay` on the main loop. Never runs inline.
  virtual TimerId schedule(Millis delay, std::function<void()> fn) = 0;
  // Cancelling a timer that already ran or was cancelled does nothing.
  virtual void cancel(TimerId id) = 0;

  void post(std::function<void()> fn) { schedule(Millis(0), std::move(fn)); }
};

// The scheduler app code uses: the GLib one of the default main context unless a test
// installed another with ScopedScheduler.
Scheduler& appScheduler();

class ScopedScheduler {
 public:
  explicit ScopedScheduler(Scheduler& s);
  ~ScopedScheduler();
  ScopedScheduler(const ScopedScheduler&) = delete;
  ScopedScheduler& operator=(const ScopedScheduler&) = delete;

 private:
  Scheduler* previous_;
};

// A one-shot timer that is cancelled when it goes out of scope; restart() re-arms it
// (the debounce pattern: every edit restarts the wait).
class Timer {
 public:
  explicit Timer(Scheduler& s = appScheduler()) : scheduler_(&s) {}
  ~Timer() { cancel(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void start(Millis delay, std::function<void()> fn);
  void cancel();
  bool active() const { return id_ != 0; }

 private:
  Scheduler* scheduler_;
  Scheduler::TimerId id_ = 0;
};

// Fires every `period` until cancelled or destroyed.
class PeriodicTimer {
 public:
  explicit PeriodicTimer(Scheduler& s = appScheduler()) : scheduler_(&s) {}
  ~PeriodicTimer() { cancel(); }
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  void start(Millis period, std::function<void()> tick);
  void cancel();
  bool active() const { return id_ != 0; }

 private:
  void arm();
  Scheduler* scheduler_;
  Scheduler::TimerId id_ = 0;
  Millis period_{0};
  std::function<void()> tick_;
};

// A task that completes after `delay`.
Task<void> delay(Millis delay, Scheduler& s = appScheduler());

}  // namespace plumo::async
