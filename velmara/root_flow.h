// What the window shows as start-up goes on: the starting screen, then the home shell on the
// open notebook, or the library-unavailable screen when the library could not be opened.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "base/async/task.h"
#include "app/state/app_startup.h"

namespace plumo::app {

// Awaits start-up and shows the root screen it leads to.
async::Task<void> showRootWhenStarted(GtkWidget* view, std::string dataDir, async::Task<StartupOutcome> startup);

}  // namespace plumo::app
