/*
 * Checks the timers and coroutine delays against a fake clock whose time moves only when a test
 * calls `advance`. Callbacks record the time they see, which shows that the clock stops at each
 * deadline on the way and doesn't jump straight to the end. The later tests build on this with
 * restartable and periodic timers, awaited delays, and a wait that is dropped with its owner.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/fake_scheduler.h"
#include "base/async/liveness.h"
#include "base/async/scheduler.h"

namespace plumo::async {
namespace {

using namespace std::chrono_literals;

TEST(FakeScheduler, TimersFireInDeadlineOrderWithoutWaiting) {
  FakeScheduler clock;
  std::vector<std::string> fired;
  // The name is captured by copy because the parameter is gone once `note` returns; the list and
  // the clock outlive the callbacks and are captured by reference.
  auto note = [&](std::string what) { return [&, what] { fired.push_back(what + "@" + std::to_string(clock.monotonicNow().count())); }; };
  clock.schedule(1500ms, note("context"));
  clock.schedule(500ms, note("recognition"));
  clock.schedule(600ms, note("saving"));
  // It shares its deadline with "recognition", and the expected list shows that ties fire in the
  // order they were scheduled.
  clock.schedule(500ms, note("second-at-500"));
  clock.advance(499ms);
  EXPECT_TRUE(fired.empty());
  clock.advance(2s);
  EXPECT_EQ(fired, (std::vector<std::string>{"recognition@500", "second-at-500@500", "saving@600", "context@1500"}));
  EXPECT_EQ(clock.monotonicNow(), 2499ms);
  EXPECT_DOUBLE_EQ(clock.epochMillis(), 1'700'000'002'499.0);
}

TEST(FakeScheduler, TimerScheduledByATimerFiresWithinTheSameAdvance) {
  FakeScheduler clock;
  std::vector<long> at;
  clock.schedule(100ms, [&] {
    at.push_back(clock.monotonicNow().count());
    clock.schedule(100ms, [&] { at.push_back(clock.monotonicNow().count()); });
  });
  clock.advance(250ms);
  // The inner timer counts from 100, the time its parent fired, so it is due at 200 and still fits
  // within the advance to 250.
  EXPECT_EQ(at, (std::vector<long>{100, 200}));
}

TEST(Timer, RestartDebouncesAndDestructionCancels) {
  FakeScheduler clock;
  int fired = 0;
  {
    Timer debounce(clock);
    debounce.start(500ms, [&] { ++fired; });
    clock.advance(400ms);
    // The restart at 400 moves the deadline from 500 to 900: nothing has fired at 800, and the
    // callback runs once at 900.
    debounce.start(500ms, [&] { ++fired; });  // an edit restarts the wait
    clock.advance(400ms);
    EXPECT_EQ(fired, 0);
    clock.advance(100ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(debounce.active());
    // Left running on purpose, so that the end of the block destroys an active timer.
    debounce.start(500ms, [&] { ++fired; });
  }
  clock.advance(1s);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(PeriodicTimer, TicksEveryPeriodUntilCancelled) {
  FakeScheduler clock;
  PeriodicTimer poller(clock);
  int ticks = 0;
  poller.start(50ms, [&] {
    // The timer is cancelled from inside its own callback at 150 ms; the remaining 850 ms of the
    // advance must add no ticks.
    if (++ticks == 3) poller.cancel();
  });
  clock.advance(1s);
  EXPECT_EQ(ticks, 3);
}

TEST(Delay, AwaitingCoroutineResumesWhenTimeReachesIt) {
  FakeScheduler clock;
  // The delays below name no clock, so they rely on this one being current.
  ScopedScheduler use(clock);
  std::vector<long> log;
  // The closure has to outlive the task, because a coroutine lambda reaches its captures through
  // the closure object.
  auto body = [&]() -> Task<void> {
    co_await delay(1200ms);
    log.push_back(clock.monotonicNow().count());
    co_await delay(250ms);
    log.push_back(clock.monotonicNow().count());
  };
  Task<void> t = body();
  clock.advance(1199ms);
  EXPECT_TRUE(log.empty());
  clock.advance(1s);
  // The second delay starts at 1200, when the first one ended, giving 1450 and not a time counted
  // from the end of the advance.
  EXPECT_EQ(log, (std::vector<long>{1200, 1450}));
  EXPECT_TRUE(t.done());
}

TEST(Delay, GuardedWaitOfADisposedOwnerIsDropped) {
  FakeScheduler clock;
  bool touched = false;
  auto life = std::make_unique<Liveness>();
  auto body = [&](Liveness& l) -> Task<void> {
    co_await l.guard(delay(3s, clock));
    touched = true;
  };
  Task<void> t = body(*life);
  // The owner goes away before the 3 s are up, so the line after the wait must not run, and
  // reading the task reports the cancellation.
  life.reset();
  clock.advance(5s);
  EXPECT_FALSE(touched);
  EXPECT_THROW(t.get(), TaskCancelled);
}

}  // namespace
}  // namespace plumo::async
