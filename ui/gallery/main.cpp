// The gallery program: every building block of the element layer in one window, or, with
// --png DIR, each block rendered headless to DIR/<name>.png.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ui/gallery/gallery.h"
#include "ui/gtk_host.h"
#include "ui/layout.h"
#include "ui/scroll.h"
#include "ui/text.h"

using namespace plumo::ui;

// The --png branch returns before gtk_init, so it never opens a window. Any other arguments fall
// through to the window.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--png") == 0) {
    for (const auto& b : gallery::blocks()) {
      // The file name comes from the block name alone, so two blocks sharing a name would write to
      // the same file. The directory is used as given and is not created here.
      std::string path = std::string(argv[2]) + "/" + b.name + ".png";
      renderElement(b.scene, b.size, 1)->writePng(path);
      std::printf("%s\n", path.c_str());
    }
    return 0;
  }
  gtk_init(&argc, &argv);
  std::vector<El> rows;
  for (const auto& b : gallery::blocks()) {
    rows.push_back(text(b.name, {.weight = 700, .size = 13, .color = 0xFF21314B}));
    // The scene gets the same width and height here as in its PNG.
    rows.push_back(align(Alignment::topLeft(), sized(b.size.width, b.size.height, b.scene)));
  }
  UiRoot root;
  root.setContent(box({.decoration = {.color = 0xFFFFFFFF},
                       .child = scrollView({.child = padding(Insets::all(16), column(rows, 8, MainAlign::start,
                                                                                     CrossAlign::start))})}));
  // The host keeps a reference to root and clears root's callbacks in its destructor, so root must
  // be declared first and be destroyed last.
  GtkHost host(root);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Plumo element gallery");
  gtk_window_set_default_size(GTK_WINDOW(win), 480, 900);
  gtk_container_add(GTK_CONTAINER(win), host.widget());
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
