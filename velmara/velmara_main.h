// The app's entry point, run once the view is inside the runner's window. It does not read its
// arguments.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace plumo::app {

void runEntryPoint(GtkWidget* view, const std::vector<std::string>& arguments);

}  // namespace plumo::app
