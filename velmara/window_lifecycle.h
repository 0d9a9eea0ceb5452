// Reports the main window's visibility to AppLifecycle: iconified or unmapped is hidden, shown
// and not iconified is visible.
#pragma once

#include <gtk/gtk.h>

namespace plumo::app {

void connectWindowLifecycle(GtkWidget* view);

}  // namespace plumo::app
