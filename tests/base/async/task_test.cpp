/*
 * Checks the coroutine task, the liveness guard and posting to the main context, with each pending
 * task settled by hand. makePending gives a task and its completer; the task is moved into a
 * coroutine, which suspends on it, and resolving or rejecting the completer runs the rest of that
 * coroutine before the call returns. The task tests can therefore look at the outcome on the very
 * next line. Only the posting test has to turn the main loop.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/liveness.h"
#include "base/async/main_context.h"
#include "base/async/task.h"

namespace plumo::async {
namespace {

Task<int> twice(Task<int> inner) { co_return 2 * co_await std::move(inner); }

Task<std::string> failing(Task<void> inner) {
  co_await std::move(inner);
  throw std::runtime_error("boom");
}

TEST(Task, RunsEagerlyAndResumesWhenCompleted) {
  auto [pending, done] = makePending<int>();
  Task<int> t = twice(std::move(pending));
  EXPECT_FALSE(t.done());
  done.resolve(21);
  ASSERT_TRUE(t.done());
  EXPECT_EQ(t.get(), 42);
}

TEST(Task, ErrorsTravelToTheAwaiter) {
  auto [pending, done] = makePending<void>();
  Task<std::string> t = failing(std::move(pending));
  done.resolve();
  ASSERT_TRUE(t.done());
  EXPECT_THROW(t.get(), std::runtime_error);

  auto [p2, d2] = makePending<int>();
  Task<int> t2 = twice(std::move(p2));
  // twice has no handler, so the exception passes through its frame and get rethrows it with its
  // type kept.
  d2.reject(std::make_exception_ptr(std::logic_error("no")));
  EXPECT_THROW(t2.get(), std::logic_error);
}

TEST(Task, FirstCompletionWins) {
  auto [t, done] = makePending<int>();
  done.resolve(1);
  done.resolve(2);
  done.reject(std::make_exception_ptr(std::runtime_error("late")));
  EXPECT_EQ(t.get(), 1);
}

TEST(Task, DroppedTaskStillRunsToItsEnd) {
  auto log = std::make_shared<std::vector<int>>();
  auto [pending, done] = makePending<int>();
  {
    // The lambda captures nothing and takes its state as parameters, which are moved into the
    // coroutine frame. Captures would dangle: the lambda object dies with this block while the
    // frame is still suspended.
    auto body = [](Task<int> in, std::shared_ptr<std::vector<int>> out) -> Task<void> {
      out->push_back(co_await std::move(in));
    };
    (void)body(std::move(pending), log);
  }
  done.resolve(5);
  EXPECT_EQ(*log, std::vector<int>{5});
}

struct Owner {
  explicit Owner(std::vector<int>* s) : seen(s) {}
  Liveness life;
  std::vector<int>* seen;
  Task<void> wait(Task<int> t) {
    // The owner may be destroyed during this wait. The frame then ends with TaskCancelled instead
    // of going on to the next line.
    int v = co_await life.guard(std::move(t));
    seen->push_back(v);  // touches *this: must never run after disposal
  }
};

TEST(Liveness, ContinuationOfADisposedOwnerNeverRuns) {
  std::vector<int> seen;
  auto [p1, d1] = makePending<int>();
  auto [p2, d2] = makePending<int>();
  auto alive = std::make_unique<Owner>(&seen);
  auto dead = std::make_unique<Owner>(&seen);
  Task<void> a = alive->wait(std::move(p1));
  Task<void> b = dead->wait(std::move(p2));
  // Both waits are suspended here, so d2 resolves into a frame whose owner is gone, and the 2 must
  // not reach seen.
  dead.reset();
  d2.resolve(2);
  d1.resolve(1);
  EXPECT_EQ(seen, std::vector<int>{1});
  ASSERT_TRUE(b.done());
  EXPECT_THROW(b.get(), TaskCancelled);  // whoever awaited the dropped frame is not left hanging
  EXPECT_NO_THROW(a.get());
}

TEST(Liveness, BoundCallbackIsSilentAfterRevoke) {
  int calls = 0;
  Liveness life;
  auto cb = life.bind([&] { ++calls; });
  cb();
  life.revoke();
  cb();
  EXPECT_EQ(calls, 1);
}

TEST(MainContext, PostedWorkRunsOnTheLoopInOrder) {
  std::vector<int> order;
  postToMainContext([&] { order.push_back(1); });
  postToMainContext([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());  // never inline
  // The posted lambdas hold `order` by reference, so both have to run before the test returns.
  iterateMainContextUntil([&] { return order.size() == 2; });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace plumo::async
