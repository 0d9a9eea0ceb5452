// A recogniser's process-wide slot: empty or one loaded model, behind one lock. Loads prepare
// their model outside the lock and only swap it in under it; a recognition holds the lock for its
// whole run. An exception escaping while the lock is held leaves the slot broken: every later call
// on it is an unexpected failure, as the model may be half-used.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "engine/bridge/failure.h"

namespace plumo::recognition {

template <class Model>
class ModelSlot {
 public:
  explicit ModelSlot(std::string name) : name_(std::move(name)) {}

  void replace(std::shared_ptr<const Model> model) {
    run([&](const Model*) {
      model_.swap(model);
      return 0;
    });
  }

  // Runs f(model or nullptr) under the lock.
  template <class F>
  auto run(F&& f) {
    std::lock_guard lock(mutex_);
    if (broken_) throw bridge::Panic(name_ + " is unusable after an earlier failure");
    try {
      return f(static_cast<const Model*>(model_.get()));
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

 private:
  std::string name_;
  std::mutex mutex_;
  std::shared_ptr<const Model> model_;
  bool broken_ = false;
};

}  // namespace plumo::recognition
