// Jobs off the main thread: they run elsewhere, and their results and errors come back on it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "base/async/worker.h"

namespace plumo::async {
namespace {

TEST(RunInWorker, TheJobRunsElsewhereAndResumesOnTheMainThread) {
  const auto main = std::this_thread::get_id();
  std::thread::id ranOn, resumedOn;
  auto job = [&]() -> Task<int> {
    // The job writes to a local by reference, which holds good because runUntilDone below returns
    // only after the task has ended.
    const int v = co_await runInWorker([&] {
      ranOn = std::this_thread::get_id();
      return 41;
    });
    // Comes after the co_await, so it records the thread the coroutine resumed on, not the one the
    // job used.
    resumedOn = std::this_thread::get_id();
    co_return v + 1;
  };
  EXPECT_EQ(runUntilDone(job()), 42);
  EXPECT_NE(ranOn, main);
  EXPECT_EQ(resumedOn, main);
}

TEST(RunInWorker, ErrorsReachTheAwaitingTask) {
  auto failing = runInWorker([]() -> std::string { throw std::runtime_error("no picture"); });
  EXPECT_THROW(
      {
        try {
          // EXPECT_THROW sees only the type, so the inner catch compares the message and then
          // rethrows for the macro.
          runUntilDone(failing);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "no picture");
          throw;
        }
      },
      std::runtime_error);
  bool ran = false;
  auto plain = runInWorker([&] { ran = true; });
  runUntilDone(plain);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace plumo::async
