// A bounded wait for a task on the GLib main context, for tests that drive app code.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include "base/async/task.h"

namespace plumo::test {

// Runs the main context until the task ends, at most `ms`; fails the test on a time-out.
template <class T>
bool settle(async::Task<T>& task, int ms = 5000) {
  bool late = false;
  guint timer = g_timeout_add(static_cast<guint>(ms), [](gpointer p) -> gboolean {
    *static_cast<bool*>(p) = true;
    return G_SOURCE_REMOVE;
  }, &late);
  while (!task.done() && !late) g_main_context_iteration(g_main_context_default(), TRUE);
  if (!late) g_source_remove(timer);
  EXPECT_TRUE(task.done()) << "task still running after " << ms << " ms";
  return task.done();
}

}  // namespace plumo::test
