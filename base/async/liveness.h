// A liveness token: an object that starts waits or timers holds one; once the object is
// disposed, continuations and callbacks guarded by it never run, so they never touch it.
#pragma once

#include <memory>
#include <utility>

#include "base/async/task.h"

namespace plumo::async {

class Liveness {
 public:
  Liveness() : token_(std::make_shared<char>(0)) {}
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;

  bool alive() const { return token_ != nullptr; }
  std::weak_ptr<void> token() const { return token_; }
  // Ends the guarded continuations before the destructor would (for an explicit dispose()).
  void revoke() { token_.reset(); }

  // co_await life.guard(task): if the owner is gone when the task ends, the awaiting coroutine
  // is destroyed instead of resumed.
  template <class T>
  auto guard(Task<T>&& task) const {
    return std::move(task).guardedBy(token_);
  }

  // A callback that does nothing once the owner is gone.
  template <class F>
  auto bind(F f) const {
    return [owner = token(), f = std::move(f)](auto&&... args) mutable {
      if (!owner.expired()) f(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  std::shared_ptr<char> token_;
};

}  // namespace plumo::async
