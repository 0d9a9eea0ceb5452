// Runs the main context until a condition holds, for at most a minute. A bound on time, not on
// iterations: with every processor busy an engine reply or a worker's image may come late, and a
// test that gave up first would fail and leave the reply to land in a destroyed fixture.
#pragma once

#include <glib.h>

#include <functional>

namespace plumo::canvas::testing {

inline bool settle(const std::function<bool()>& done) {
  const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  return done();
}

}  // namespace plumo::canvas::testing
