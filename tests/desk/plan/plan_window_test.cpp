// The today window in a real window on the test display, against the whole app library and the
// fake learning service: a fresh data directory, a Drema token, the desk's "Today's plan" opens
// the primary goal's day and lists its blocks. The window runs in a child process of its own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/screens/app_host.h"
#include "tests/support/fake_drema.h"
#include "tests/support/jwt.h"
#include "tests/support/window_driver.h"
#include "ui/root.h"
#include "velmara/velmara_main.h"

namespace {

namespace fs = std::filesystem;

const char* phase() { return std::getenv("PLUMO_PLAN_PHASE"); }

std::optional<plumo::ui::SemanticNode> nodeOf(plumo::ui::UiRoot& root, const std::string& role, const std::string& label) {
  for (const auto& s : root.semantics())
    if (s.role == role && s.label == label) return s;
  return std::nullopt;
}

}  // namespace

TEST(PlanWindow, TheDesksTodayListsTheDaysBlocks) {
  if (phase() != nullptr) GTEST_SKIP();
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  plumo::test::FakeDrema fake;
  fake.on("GET /api/v1/goals", 200, R"([{"id": 2, "goal": "JEE", "isPrimary": true}])");
  fake.on("GET /api/v1/goals/2/plan/today", 200,
          R"({"date": "2026-12-01", "budgetMins": 45, "planBudgetMins": 45,
              "blocks": [{"kind": "revise", "title": "Vectors again", "estMins": 20},
                         {"kind": "new", "title": "Rotational motion", "estMins": 25}]})");
  std::string t = (fs::temp_directory_path() / "plumo-plan-XXXXXX").string();
  std::string dir = mkdtemp(t.data());
  fs::create_directories(dir + "/data");
  std::ofstream(dir + "/data/.plumo_initialized").close();
  std::ofstream(dir + "/data/preferences.json")
      << R"({"plumo_test.launched": true, "plumo_test.onboarded": true, "plumo_test.profile_goal": "JEE"})";
  std::ofstream(dir + "/data/drema_token.json")
      << nlohmann::json{{"token", plumo::test::jwtWithPayload(R"({"sub":"student","exp":4102444800})")}}.dump();
  ::chmod((dir + "/data/drema_token.json").c_str(), 0600);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("PLUMO_PLAN_PHASE", "today", 1);
    setenv("PLUMO_DATA_DIR", (dir + "/data").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("PLUMO_ENGINE_DIR", fs::path(PLUMO_CORVISK_PATH).parent_path().c_str(), 1);
    setenv("PLUMO_ASSETS_DIR", PLUMO_BUILD_ASSETS, 1);
    setenv("PLUMO_DREMA_URL", fake.url().c_str(), 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    execl(self.c_str(), self.c_str(), "--gtest_filter=PlanPhase.Run", static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_EQ(plumo::test::waitForChild(pid, std::chrono::seconds(120)), 0);
  EXPECT_EQ(fake.count("GET /api/v1/goals/2/plan/today"), 1u);
  fs::remove_all(dir);
}

TEST(PlanPhase, Run) {
  if (phase() == nullptr) GTEST_SKIP();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = plumo::app::createAppView();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  plumo::app::runEntryPoint(view, {});
  plumo::ui::UiRoot& root = *plumo::app::rootOfView(view);
  // The tile leads to today once the goals are in (the primary goal is its subject).
  ASSERT_TRUE(plumo::test::loopUntil([&] { return nodeOf(root, "tile", "Today's plan").has_value(); },
                                     std::chrono::seconds(60)))
      << root.semanticDump();
  ASSERT_TRUE(plumo::test::loopUntil(
      [&] {
        auto tile = nodeOf(root, "tile", "Today's plan");
        if (tile && !nodeOf(root, "headline", "45m")) plumo::test::clickAt(view, tile->rect);
        return nodeOf(root, "headline", "45m").has_value();
      },
      std::chrono::seconds(30)))
      << root.semanticDump();
  EXPECT_TRUE(nodeOf(root, "block button", "REVISE Vectors again"));
  EXPECT_TRUE(nodeOf(root, "block button", "NEW Rotational motion"));
  fflush(stdout);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}
