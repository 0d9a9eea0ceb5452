// Driving the app in a real window on the test display: running the main context until a
// condition holds, real pointer clicks through xdotool at an element's centre, and waiting for a
// phase process with a bounded time.
#pragma once

#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include <optional>

#include "ui/geometry.h"
#include "ui/root.h"

namespace plumo::test {

inline bool loopUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 20 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    if (done()) return true;
    g_usleep(2000);
  }
  return false;
}

// The screen position of the drawing area the element layer paints into.
inline std::pair<int, int> originOf(GtkWidget* view) {
  GdkWindow* area = nullptr;
  std::function<void(GtkWidget*)> findArea = [&](GtkWidget* w) {
    if (GTK_IS_DRAWING_AREA(w)) area = gtk_widget_get_window(w);
    if (GTK_IS_CONTAINER(w)) {
      GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* k = kids; k != nullptr; k = k->next) findArea(GTK_WIDGET(k->data));
      g_list_free(kids);
    }
  };
  findArea(view);
  int x = 0, y = 0;
  if (area != nullptr) gdk_window_get_origin(area, &x, &y);
  return {x, y};
}

// A real click on the display at the centre of `r` (view coordinates).
inline bool clickAt(GtkWidget* view, const ui::Rect& r) {
  auto [ox, oy] = originOf(view);
  std::string cmd = "xdotool mousemove " + std::to_string(ox + static_cast<int>(r.x + r.width / 2)) + " " +
                    std::to_string(oy + static_cast<int>(r.y + r.height / 2)) + " click 1";
  bool ok = std::system(cmd.c_str()) == 0;
  loopUntil([] { return false; }, std::chrono::seconds(0));
  return ok;
}

// The first node of the semantic list with that role and label.
inline std::optional<ui::SemanticNode> nodeOf(ui::UiRoot& root, const std::string& role, const std::string& label) {
  for (const auto& s : root.semantics()) {
    if (s.role == role && s.label == label) return s;
  }
  return std::nullopt;
}
inline bool has(ui::UiRoot& root, const std::string& role, const std::string& label) {
  return nodeOf(root, role, label).has_value();
}
// A real click at the centre of that node.
inline bool click(GtkWidget* view, ui::UiRoot& root, const std::string& role, const std::string& label) {
  auto n = nodeOf(root, role, label);
  return n && clickAt(view, n->rect);
}

// The exit code of the child, or −1 when it had to be killed after `limit`.
inline int waitForChild(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  auto end = std::chrono::steady_clock::now() + limit;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(20'000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace plumo::test
