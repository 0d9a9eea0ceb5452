// Running a job off the main thread: the job runs on a thread of its own, and its result (or its
// error) is posted back to the default main context, where the awaiting Task resumes. The job
// must own everything it touches (copies of its inputs): it shares nothing with the caller.
#pragma once

#include <exception>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/async/main_context.h"
#include "base/async/task.h"

namespace plumo::async {

template <class F>
Task<std::invoke_result_t<F>> runInWorker(F job) {
  using T = std::invoke_result_t<F>;
  auto [task, done] = makePending<T>();
  std::thread([job = std::move(job), done = std::move(done)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        job();
        postToMainContext([done]() mutable { done.resolve(); });
      } else {
        auto value = std::make_shared<T>(job());
        postToMainContext([done, value]() mutable { done.resolve(std::move(*value)); });
      }
    } catch (...) {
      postToMainContext([done, error = std::current_exception()]() mutable { done.reject(error); });
    }
  }).detach();
  return std::move(task);
}

}  // namespace plumo::async
