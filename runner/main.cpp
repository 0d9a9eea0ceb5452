// plumo_shell: owns the GTK application and window, then hands over to Velmara.
#include <gtk/gtk.h>

#include <vector>

#include "app/velmara_entry.h"

namespace {

struct Args {
  int argc;
  char** argv;
};

void activate(GtkApplication* app, gpointer data) {
  auto* args = static_cast<Args*>(data);
  GtkWidget* window = gtk_application_window_new(app);
  velmara_main(window, args->argc, args->argv);
}

}  // namespace

int main(int argc, char** argv) {
  GtkApplication* app = gtk_application_new("app.plumo.shell", G_APPLICATION_NON_UNIQUE);
  Args args{argc - 1, argv + 1};
  g_signal_connect(app, "activate", G_CALLBACK(activate), &args);
  char* own[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(app), 1, own);
  g_object_unref(app);
  return status;
}
