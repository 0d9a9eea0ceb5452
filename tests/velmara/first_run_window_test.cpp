// The first start in a fresh data directory, in a real window on the test display: the login page,
// "Continue as Guest" clicked, the home shell and "launched" stored; a restart goes straight to the
// home shell. Each start is its own process (the engine and the state hub are process-wide): the
// test runs this binary again for each phase.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/screens/app_host.h"
#include "ui/root.h"
#include "velmara/velmara_main.h"

namespace {

namespace fs = std::filesystem;

std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

const char* phase() { return std::getenv("PLUMO_FIRST_RUN_PHASE"); }

bool has(plumo::ui::UiRoot& root, const std::string& role, const std::string& label) {
  for (const auto& s : root.semantics()) {
    if (s.role == role && s.label == label) return true;
  }
  return false;
}

std::optional<plumo::ui::Rect> rectOf(plumo::ui::UiRoot& root, const std::string& role, const std::string& label) {
  for (const auto& s : root.semantics()) {
    if (s.role == role && s.label == label) return s.rect;
  }
  return std::nullopt;
}

// Runs the main loop until done() or the limit; true when done.
bool loopUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // One pass at a time: with animations running there is always more to do.
    for (int i = 0; i < 20 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    if (done()) return true;
    g_usleep(2000);
  }
  return false;
}

// A guest's home shell opens on onboarding, behind the strong veil.
bool homeShown(plumo::ui::UiRoot& root) { return has(root, "veil", "strong"); }

bool launchedStored(const std::string& dir) {
  std::ifstream in(dir + "/preferences.json");
  auto j = nlohmann::json::parse(in, nullptr, false);
  return j.is_object() && j.value("plumo_test.launched", false);
}

int runPhase(const std::string& name, const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("PLUMO_FIRST_RUN_PHASE", name.c_str(), 1);
    setenv("PLUMO_DATA_DIR", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("PLUMO_ENGINE_DIR", fs::path(PLUMO_CORVISK_PATH).parent_path().c_str(), 1);
    setenv("PLUMO_ASSETS_DIR", PLUMO_BUILD_ASSETS, 1);
    std::string filter = "--gtest_filter=FirstRunPhase.Run";
    execl(selfPath().c_str(), selfPath().c_str(), filter.c_str(), static_cast<char*>(nullptr));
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

TEST(FirstRunWindow, TheLoginPageLeadsHomeAndARestartGoesHomeAtOnce) {
  if (phase() != nullptr) GTEST_SKIP();
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  std::string t = (fs::temp_directory_path() / "plumo-first-run-XXXXXX").string();
  std::string dir = mkdtemp(t.data());
  EXPECT_EQ(runPhase("login", dir), 0);
  EXPECT_TRUE(launchedStored(dir));
  EXPECT_EQ(runPhase("restart", dir), 0);
  fs::remove_all(dir);
}

// One start of the app in this process (run by the test above).
TEST(FirstRunPhase, Run) {
  if (phase() == nullptr) GTEST_SKIP();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = plumo::app::createAppView();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  plumo::app::runEntryPoint(view, {});
  plumo::ui::UiRoot& root = *plumo::app::rootOfView(view);
  const std::string title = "Your AI Maths & Science Tutor";

  if (std::string(phase()) == "login") {
    ASSERT_TRUE(loopUntil([&] { return has(root, "text", title); }, std::chrono::seconds(60))) << root.semanticDump();
    auto guest = rectOf(root, "button", "Continue as Guest");
    ASSERT_TRUE(guest) << root.semanticDump();
    EXPECT_FALSE(has(root, "toolkit", "pill"));
    GdkWindow* area = nullptr;
    // The element layer draws into the one drawing area inside the view.
    std::function<void(GtkWidget*)> findArea = [&](GtkWidget* w) {
      if (GTK_IS_DRAWING_AREA(w)) area = gtk_widget_get_window(w);
      if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* k = kids; k != nullptr; k = k->next) findArea(GTK_WIDGET(k->data));
        g_list_free(kids);
      }
    };
    findArea(view);
    ASSERT_NE(area, nullptr);
    int ox = 0, oy = 0;
    gdk_window_get_origin(area, &ox, &oy);
    int x = ox + static_cast<int>(guest->x + guest->width / 2), y = oy + static_cast<int>(guest->y + guest->height / 2);
    // A real click on the display, as the student's pointer would make it.
    std::string click = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    ASSERT_TRUE(loopUntil([&] { return homeShown(root); }, std::chrono::seconds(30)))
        << root.semanticDump();
    EXPECT_FALSE(has(root, "text", title));
    EXPECT_TRUE(launchedStored(std::getenv("PLUMO_DATA_DIR")));
  } else {
    bool sawLogin = false;
    ASSERT_TRUE(loopUntil(
        [&] {
          sawLogin = sawLogin || has(root, "text", title);
          return homeShown(root);
        },
        std::chrono::seconds(60)))
        << root.semanticDump();
    EXPECT_FALSE(sawLogin);
  }
  // The process ends here: the engine's threads and the state hub go with it.
  fflush(stdout);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}
