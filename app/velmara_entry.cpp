/*
 * Titles the runner's window, sets its default and minimum sizes, shows it with its children and
 * returns 0.
 */
#include "app/velmara_entry.h"

#include <gtk/gtk.h>

extern "C" int velmara_main(void* window, int argc, char** argv) {
  (void)argc;
  (void)argv;
  auto* win = GTK_WINDOW(window);
  gtk_window_set_title(win, "Plumo");
  gtk_window_set_default_size(win, 1280, 800);
  gtk_widget_set_size_request(GTK_WIDGET(win), 800, 600);
  gtk_widget_show_all(GTK_WIDGET(win));
  return 0;
}
