// First-run onboarding in a real window on the test display, against the whole app library: a
// data directory past the login page but not onboarded shows "Set up your desk"; a name typed into
// the real entry, "Continue", "JEE", "Continue" and "Open my notebook" lead to the desk and its
// warm-up card. A restart goes to the desk at once, whose card's "Play" opens the game window and
// whose "Close" returns. Each start is its own process: the test runs this binary again per phase.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/screens/app_host.h"
#include "tests/support/window_driver.h"
#include "ui/root.h"
#include "velmara/velmara_main.h"

namespace {

namespace fs = std::filesystem;

const char* phase() { return std::getenv("PLUMO_ONBOARDING_PHASE"); }

using plumo::test::click;
using plumo::test::has;
using plumo::test::loopUntil;

bool onboardedStored(const std::string& dir) {
  std::ifstream in(dir + "/preferences.json");
  auto j = nlohmann::json::parse(in, nullptr, false);
  return j.is_object() && j.value("plumo_test.onboarded", false) && j.value("plumo_test.profile_name", "") == "Ananya";
}

int runPhase(const std::string& name, const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("PLUMO_ONBOARDING_PHASE", name.c_str(), 1);
    setenv("PLUMO_DATA_DIR", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("PLUMO_ENGINE_DIR", fs::path(PLUMO_CORVISK_PATH).parent_path().c_str(), 1);
    setenv("PLUMO_ASSETS_DIR", PLUMO_BUILD_ASSETS, 1);
    // No learning service: the student stays a guest.
    setenv("PLUMO_DREMA_URL", "http://127.0.0.1:9", 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=OnboardingPhase.Run";
    execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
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

}  // namespace

TEST(OnboardingWindow, FirstRunThenTheDeskAndItsWarmUp) {
  if (phase() != nullptr) GTEST_SKIP();
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  std::string t = (fs::temp_directory_path() / "plumo-onboarding-XXXXXX").string();
  std::string dir = mkdtemp(t.data());
  // Past the login page, not onboarded.
  std::ofstream(dir + "/.plumo_initialized").close();
  std::ofstream(dir + "/preferences.json") << R"({"plumo_test.launched": true})";
  EXPECT_EQ(runPhase("onboard", dir), 0);
  EXPECT_TRUE(onboardedStored(dir));
  EXPECT_EQ(runPhase("restart", dir), 0);
  fs::remove_all(dir);
}

TEST(OnboardingPhase, Run) {
  if (phase() == nullptr) GTEST_SKIP();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = plumo::app::createAppView();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  plumo::app::runEntryPoint(view, {});
  plumo::ui::UiRoot& root = *plumo::app::rootOfView(view);
  auto desk = [&] { return has(root, "tile", "Warm up"); };

  if (std::string(phase()) == "onboard") {
    ASSERT_TRUE(loopUntil([&] { return has(root, "title", "Set up your desk"); }, std::chrono::seconds(60)))
        << root.semanticDump();
    ASSERT_TRUE(plumo::test::typeInto(view, root, "textField", "e.g. Ananya", "Ananya")) << root.semanticDump();
    ASSERT_TRUE(loopUntil([&] { return has(root, "button", "Continue"); }, std::chrono::seconds(10))) << root.semanticDump();
    ASSERT_TRUE(click(view, root, "button", "Continue"));
    ASSERT_TRUE(loopUntil([&] { return has(root, "purpose", "JEE"); }, std::chrono::seconds(10))) << root.semanticDump();
    ASSERT_TRUE(click(view, root, "purpose", "JEE"));
    ASSERT_TRUE(loopUntil([&] { return has(root, "purpose selected", "JEE"); }, std::chrono::seconds(10)));
    ASSERT_TRUE(click(view, root, "button", "Continue"));
    ASSERT_TRUE(loopUntil([&] { return has(root, "summary Name", "Ananya"); }, std::chrono::seconds(10))) << root.semanticDump();
    ASSERT_TRUE(click(view, root, "button", "Open my notebook"));
    ASSERT_TRUE(loopUntil(desk, std::chrono::seconds(30))) << root.semanticDump();
    EXPECT_TRUE(has(root, "button", "Play"));
  } else {
    bool sawOnboarding = false;
    ASSERT_TRUE(loopUntil(
        [&] {
          sawOnboarding = sawOnboarding || has(root, "title", "Set up your desk");
          return desk();
        },
        std::chrono::seconds(60)))
        << root.semanticDump();
    EXPECT_FALSE(sawOnboarding);
    ASSERT_TRUE(click(view, root, "button", "Play"));
    ASSERT_TRUE(loopUntil([&] { return has(root, "pill", "Number slide") || has(root, "pill selected", "Number slide"); },
                          std::chrono::seconds(10)))
        << root.semanticDump();
    // The game window's own Close, well in from the right edge, not the title bar's.
    std::optional<plumo::ui::Rect> close;
    for (const auto& n : root.semantics()) {
      if (n.role == "button" && n.label == "Close" && n.rect.right() < root.viewSize().width - 150) close = n.rect;
    }
    ASSERT_TRUE(close) << root.semanticDump();
    ASSERT_TRUE(plumo::test::clickAt(view, *close));
    ASSERT_TRUE(loopUntil([&] { return desk() && !has(root, "pill selected", "Number slide") && !has(root, "pill selected", "Steady hand"); },
                          std::chrono::seconds(10)))
        << root.semanticDump();
  }
  fflush(stdout);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}
