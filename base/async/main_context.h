// Handing work to the GLib main context from any thread (engine replies arrive on engine
// threads), and driving that context until a task has finished (start-up and tests).
#pragma once

#include <functional>

#include "base/async/task.h"

namespace plumo::async {

// Queues fn to run on the default main context; safe from any thread, never runs inline.
void postToMainContext(std::function<void()> fn);

// Iterates the default main context until done() holds. Must be called on its owner thread.
void iterateMainContextUntil(const std::function<bool()>& done);

template <class T>
T runUntilDone(Task<T>& task) {
  iterateMainContextUntil([&] { return task.done(); });
  return task.get();
}
template <class T>
T runUntilDone(Task<T>&& task) {
  return runUntilDone(task);
}

}  // namespace plumo::async
