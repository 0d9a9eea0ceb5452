// A window on the test display for window tests of any layer: why none can be shown, and a window
// that closes when it goes. Waiting on the main context is loopUntil (window_driver.h), so a fix
// to starting or waiting is made once.
#pragma once

#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/window_driver.h"

namespace plumo::test {

// Why no window can be shown here (no display, or none GTK can open), or nothing.
inline std::optional<std::string> cannotShowWindows() {
  if (std::getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) return "needs a display (run under xvfb-run)";
  return std::nullopt;
}

// Runs what the main context still has pending (a destroyed widget's last callbacks).
inline void drainMainContext() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A new top-level window of `width` × `height` (−1: its child's size) showing `child`.
inline GtkWidget* showInWindow(GtkWidget* child, int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), child);
  gtk_widget_show_all(window);
  return window;
}

// Such a window that closes when it goes, and then lets the main context run what it still had
// for it.
class TestWindow {
 public:
  TestWindow(GtkWidget* child, int width, int height) : window_(showInWindow(child, width, height)) {}
  // One still empty, for a host made after it: declared before the host, it goes after it, so the
  // host lets go of its widget first.
  TestWindow(int width, int height) : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  }
  ~TestWindow() {
    gtk_widget_destroy(window_);
    drainMainContext();
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Shows `child` in the empty window.
  void show(GtkWidget* child) {
    gtk_container_add(GTK_CONTAINER(window_), child);
    gtk_widget_show_all(window_);
  }
  GtkWidget* widget() const { return window_; }

 private:
  GtkWidget* window_;
};

}  // namespace plumo::test
