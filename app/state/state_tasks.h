// Small helpers the AppState sources share: starting a task without waiting for it, and
// counting a storage write for as long as it runs.
#pragma once

#include <memory>
#include <utility>

#include "base/async/task.h"
#include "app/state/app_state.h"

namespace plumo::app {

template <class T>
void detach(async::Task<T>&& task) {
  [[maybe_unused]] auto dropped = std::move(task);  // the frame runs on; its state outlives this handle
}

class WriteScope {
 public:
  explicit WriteScope(const std::shared_ptr<WriteTracker>& t) : tracker_(t) { t->begin(); }
  ~WriteScope() {
    if (auto t = tracker_.lock()) t->end();
  }
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;

 private:
  std::weak_ptr<WriteTracker> tracker_;
};

}  // namespace plumo::app
