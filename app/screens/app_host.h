// The element tree of a window: the UI root bound to the runner's view through the GTK host.
#pragma once

#include <gtk/gtk.h>

#include "ui/element.h"
#include "ui/root.h"

namespace plumo::app {

// Creates the UI root and its GTK host; the returned widget is the view the runner puts in its
// window, and it owns both.
GtkWidget* createAppView();

// The root behind a view made by createAppView, or null.
ui::UiRoot* rootOfView(GtkWidget* view);

// Replaces what the window shows; the window buttons stay over every screen.
void showRoot(GtkWidget* view, ui::El content);

// Replaces what the window shows with a root that lays out its own window buttons and theme
// (plumoApp).
void showThemedRoot(GtkWidget* view, ui::El root);

}  // namespace plumo::app
