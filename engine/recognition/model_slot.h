// A recogniser's process-wide slot: empty or one loaded model, behind one lock. Loads prepare
// their model outside the lock and only swap it in under it; a recognition holds the lock for its
// whole run. An exception escaping while the lock is held leaves the slot broken: every later call
// on it is an unexpected failure, as the model may be half-used.
// Memory: a run gives back its thread's working buffers when it ends (any pool thread may run the
// next one, and each would keep its own copy), and the first run after a load hands the load's
// freed memory back to the system.
#pragma once

#include <malloc.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "engine/bridge/failure.h"
#include "engine/onnx/onnx_model.h"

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
    trimPending().store(true);
  }

  // Runs f(model or nullptr) under the lock.
  template <class F>
  auto run(F&& f) {
    std::lock_guard lock(mutex_);
    if (broken_) throw bridge::Panic(name_ + " is unusable after an earlier failure");
    struct GiveBack {
      ~GiveBack() {
        onnx::releaseThreadScratch();
        if (trimPending().exchange(false)) ::malloc_trim(0);
      }
    } giveBack;
    try {
      return f(static_cast<const Model*>(model_.get()));
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

 private:
  static std::atomic<bool>& trimPending() {
    static std::atomic<bool> pending{false};
    return pending;
  }

  std::string name_;
  std::mutex mutex_;
  std::shared_ptr<const Model> model_;
  bool broken_ = false;
};

}  // namespace plumo::recognition
