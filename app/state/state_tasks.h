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

// Leaves the gate when the operation ends, unless the state is gone by then.
class GateScope {
 public:
  GateScope(SerialGate& gate, std::weak_ptr<void> alive) : gate_(gate), alive_(std::move(alive)) {}
  ~GateScope() {
    if (!alive_.expired()) gate_.leave();
  }
  GateScope(const GateScope&) = delete;
  GateScope& operator=(const GateScope&) = delete;

 private:
  SerialGate& gate_;
  std::weak_ptr<void> alive_;
};

}  // namespace plumo::app
