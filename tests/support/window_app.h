// The whole app in a window on the test display, for window tests that start it more than once:
// each start is a child process running the test binary again with only its phase test (the
// engine and the state hub are process-wide), which opens the app here, drives it and ends with
// endPhase(). Also the data directories such tests start from.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/screens/app_host.h"
#include "tests/support/jwt.h"
#include "tests/support/test_window.h"
#include "tests/support/window_driver.h"
#include "ui/root.h"
#include "velmara/velmara_main.h"

namespace plumo::test {

// The app as plumo_shell opens it: its view in a window, the entry point run with `args`. A phase
// leaves it open: the process ends with it.
struct AppWindow {
  AppWindow(const std::vector<std::string>& args, int width, int height)
      : view(app::createAppView()), root(*app::rootOfView(view)), window(showInWindow(view, width, height)) {
    app::runEntryPoint(view, args);
  }
  GtkWidget* const view;
  ui::UiRoot& root;
  GtkWidget* const window;
};

// Opens the app; null when GTK finds no display.
inline std::unique_ptr<AppWindow> openApp(const std::vector<std::string>& args = {}, int width = 1280,
                                          int height = 800) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<AppWindow>(args, width, height);
}

// Ends a phase process with its verdict; the engine's threads and the state hub go with it.
[[noreturn]] inline void endPhase() {
  fflush(stdout);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}

// A returning student's directory (see returningStudentDir) whose profile aims at `goal`, so the
// desk is not in notes mode.
inline std::string returningStudentDir(const std::string& prefix, const std::string& goal) {
  std::string dir = returningStudentDir(prefix);
  std::ofstream(dir + "/data/preferences.json") << nlohmann::json{
      {"plumo_test.launched", true}, {"plumo_test.onboarded", true}, {"plumo_test.profile_goal", goal}};
  return dir;
}

inline std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Signs the student of the data directory `data` in to the learning service with a token that
// lasts, kept as the app keeps it.
inline void signInToDrema(const std::string& data) {
  const std::string token = data + "/drema_token.json";
  std::ofstream(token) << nlohmann::json{{"token", jwtWithPayload(R"({"sub":"student","exp":4102444800})")}}.dump();
  ::chmod(token.c_str(), 0600);
}

}  // namespace plumo::test
