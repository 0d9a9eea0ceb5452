/*
 * Wraps a function in a one-shot idle source on GLib's default main context, and runs that context
 * by hand for a caller that must wait for a condition.
 */
#include "base/async/main_context.h"

#include <glib.h>

namespace plumo::async {

void postToMainContext(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority; this one puts posted work level with timeouts instead
  // of behind them.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  // The context holds its own reference since the attach.
  g_source_unref(source);
}

void iterateMainContextUntil(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(g_main_context_default(), TRUE);
}

}  // namespace plumo::async
