/*
 * Each GTK signal handler ignores its event's details and re-reads the window's current state, so
 * every report to AppLifecycle is computed the same way.
 */
#include "velmara/window_lifecycle.h"

#include "app/state/app_state_wake.h"

namespace plumo::app {

namespace {

bool iconified(GtkWidget* window) {
  // The GdkWindow is null until the widget is realized; that counts as not iconified, and the
  // mapped check in report() covers it.
  GdkWindow* w = gtk_widget_get_window(window);
  return w != nullptr && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void report(GtkWidget* window) {
  AppLifecycle::instance().notify(!gtk_widget_get_mapped(window) || iconified(window));
}

}  // namespace

void connectWindowLifecycle(GtkWidget* view) {
  GtkWidget* window = gtk_widget_get_toplevel(view);
  // For a view not yet inside a window, the toplevel is no GtkWindow and nothing gets connected,
  // so call this after packing.
  if (!GTK_IS_WINDOW(window)) return;
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEventWindowState*, gpointer) -> gboolean {
                     report(w);
                     // FALSE lets the event reach the remaining handlers.
                     return FALSE;
                   }),
                   nullptr);
  for (const char* signal : {"map-event", "unmap-event"}) {
    g_signal_connect(window, signal, G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                       report(w);
                       return FALSE;
                     }),
                     nullptr);
  }
}

}  // namespace plumo::app
