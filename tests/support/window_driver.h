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
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/geometry.h"
#include "ui/root.h"

namespace plumo::test {

inline bool loopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 20 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    if (done()) return true;
    g_usleep(2000);
  }
  return false;
}

// Runs the main context for `time` whatever happens, for what takes its course (an animation).
inline void pumpFor(std::chrono::milliseconds time) {
  loopUntil([] { return false; }, time);
}

// The window of the drawing area the element layer paints into, or null.
inline GdkWindow* drawingAreaOf(GtkWidget* view) {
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
  return area;
}

// The screen position of that drawing area.
inline std::pair<int, int> originOf(GtkWidget* view) {
  int x = 0, y = 0;
  if (GdkWindow* area = drawingAreaOf(view)) gdk_window_get_origin(area, &x, &y);
  return {x, y};
}

// The screen position of a point of the view, as xdotool takes it ("x y").
inline std::string screenAt(GtkWidget* view, double x, double y) {
  auto [ox, oy] = originOf(view);
  return std::to_string(ox + static_cast<int>(x)) + " " + std::to_string(oy + static_cast<int>(y));
}

// A real click on the display at the centre of `r` (view coordinates).
inline bool clickAt(GtkWidget* view, const ui::Rect& r) {
  std::string cmd = "xdotool mousemove " + screenAt(view, r.x + r.width / 2, r.y + r.height / 2) + " click 1";
  bool ok = std::system(cmd.c_str()) == 0;
  pumpFor(std::chrono::seconds(0));
  return ok;
}

// A real drag with the primary button held along `path` (view coordinates), `pause` seconds
// between samples.
inline bool drag(GtkWidget* view, const std::vector<ui::Point>& path, double pause = 0.03) {
  if (path.empty()) return false;
  const std::string wait = " sleep " + std::to_string(pause);
  std::string cmd = "xdotool mousemove " + screenAt(view, path[0].x, path[0].y) + " mousedown 1";
  for (size_t i = 1; i < path.size(); ++i) cmd += wait + " mousemove " + screenAt(view, path[i].x, path[i].y);
  cmd += " sleep 0.05 mouseup 1";
  return std::system(cmd.c_str()) == 0;
}

// The first node of the semantic list with that role and label (or, with `prefix`, a label
// starting so).
inline std::optional<ui::SemanticNode> nodeOf(ui::UiRoot& root, const std::string& role, const std::string& label,
                                              bool prefix = false) {
  for (const auto& s : root.semantics()) {
    if (s.role == role && (prefix ? s.label.rfind(label, 0) == 0 : s.label == label)) return s;
  }
  return std::nullopt;
}
inline bool has(ui::UiRoot& root, const std::string& role, const std::string& label) {
  return nodeOf(root, role, label).has_value();
}
// Whether any node has that role, whatever its label.
inline bool hasRole(ui::UiRoot& root, const std::string& role) {
  for (const auto& s : root.semantics())
    if (s.role == role) return true;
  return false;
}
// A real click at the centre of that node.
inline bool click(GtkWidget* view, ui::UiRoot& root, const std::string& role, const std::string& label,
                  bool prefix = false) {
  auto n = nodeOf(root, role, label, prefix);
  return n && clickAt(view, n->rect);
}
// Waits up to `limit` for the node, then clicks it.
inline bool clickWhenShown(GtkWidget* view, ui::UiRoot& root, const std::string& role, const std::string& label,
                           std::chrono::seconds limit = std::chrono::seconds(20)) {
  return loopUntil([&] { return has(root, role, label); }, limit) && click(view, root, role, label);
}

// Gives the view's window the display's keyboard focus and waits until GTK sees it active. Typed
// keys go to the X focus: a window closed earlier on the display can leave that on nothing.
inline bool focusWindowOf(GtkWidget* view) {
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (!GTK_IS_WINDOW(top)) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    gdk_window_focus(gtk_widget_get_window(top), GDK_CURRENT_TIME);
    if (loopUntil([&] { return gtk_window_is_active(GTK_WINDOW(top)) != FALSE; }, std::chrono::seconds(3))) return true;
  }
  return false;
}

// Clicks the text field labelled `label` until it holds the focus, then types `text` into it for
// real; false when the field never took the focus.
inline bool typeInto(GtkWidget* view, ui::UiRoot& root, const std::string& role, const std::string& label,
                     const std::string& text) {
  if (!focusWindowOf(view)) return false;
  auto focused = [&] {
    auto n = nodeOf(root, role, label);
    return n && (n->states & ui::kSemanticFocused) != 0;
  };
  bool ok = false;
  for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
    if (!loopUntil([&] { return has(root, role, label); }, std::chrono::seconds(20))) return false;
    click(view, root, role, label);
    ok = loopUntil(focused, std::chrono::seconds(3));
  }
  if (!ok) return false;
  std::string cmd = "xdotool type --delay 20 '";
  for (char c : text) cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return std::system((cmd + "'").c_str()) == 0;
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

// What a phase of a window test runs with: the test binary again, only `filter` (a gtest filter),
// with `phaseVar` set to the phase's name and every folder the app writes under `dir`.
struct ChildPhase {
  const char* phaseVar;
  std::string filter;
  std::string engineLibrary;  // the built Corvisk.so: the engine is loaded from its folder
  std::string assets;
  std::vector<std::pair<std::string, std::string>> environment{};  // more variables, e.g. the services
  std::chrono::seconds limit{120};
};

// Runs the phase `name` in a child process; its exit code, or −1 when it had to be killed.
inline int runPhaseInChild(const ChildPhase& phase, const std::string& name, const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv(phase.phaseVar, name.c_str(), 1);
    setenv("PLUMO_DATA_DIR", (dir + "/data").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("PLUMO_ENGINE_DIR", std::filesystem::path(phase.engineLibrary).parent_path().c_str(), 1);
    setenv("PLUMO_ASSETS_DIR", phase.assets.c_str(), 1);
    for (const auto& [key, value] : phase.environment) setenv(key.c_str(), value.c_str(), 1);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + phase.filter;
    execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return waitForChild(pid, phase.limit);
}

// Why window tests cannot run here (no display, no xdotool), or none.
inline std::optional<std::string> cannotDriveWindows() {
  if (std::getenv("DISPLAY") == nullptr) return "needs a display (run under xvfb-run)";
  if (std::system("command -v xdotool >/dev/null") != 0) return "needs xdotool";
  return std::nullopt;
}

// A new directory whose "data" folder is a returning student's (launched and onboarded), so the
// app opens on the desk.
inline std::string returningStudentDir(const std::string& prefix) {
  std::string t = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  std::string dir = mkdtemp(t.data());
  std::filesystem::create_directories(dir + "/data");
  std::ofstream(dir + "/data/.plumo_initialized").close();
  std::ofstream(dir + "/data/preferences.json") << R"({"plumo_test.launched": true, "plumo_test.onboarded": true})";
  return dir;
}

}  // namespace plumo::test
