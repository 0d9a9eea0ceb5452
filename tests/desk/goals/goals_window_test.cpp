// The goal windows in a real window on the test display, against the whole app library and the
// fake learning service, with a fresh data directory and a Drema token: from the desk, the goals
// window adds "NEET"; its card opens the analytics, "Build my plan" the proposal, and "Start this
// plan" lands on today. After a restart the goal is listed again. Each start is its own process:
// the test runs this binary again per phase.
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

const char* phase() { return std::getenv("PLUMO_GOALS_PHASE"); }

std::optional<plumo::ui::SemanticNode> nodeOf(plumo::ui::UiRoot& root, const std::string& role, const std::string& label) {
  for (const auto& s : root.semantics()) {
    if (s.role == role && s.label == label) return s;
  }
  return std::nullopt;
}
bool has(plumo::ui::UiRoot& root, const std::string& role, const std::string& label) {
  return nodeOf(root, role, label).has_value();
}
bool click(GtkWidget* view, plumo::ui::UiRoot& root, const std::string& role, const std::string& label) {
  auto n = nodeOf(root, role, label);
  return n && plumo::test::clickAt(view, n->rect);
}
// Waits for the element, then clicks it.
bool clickWhenShown(GtkWidget* view, plumo::ui::UiRoot& root, const std::string& role, const std::string& label,
                    int seconds = 20) {
  return plumo::test::loopUntil([&] { return has(root, role, label); }, std::chrono::seconds(seconds)) &&
         click(view, root, role, label);
}

int runPhase(const std::string& name, const std::string& dir, const std::string& drema) {
  return plumo::test::runPhaseInChild({.phaseVar = "PLUMO_GOALS_PHASE",
                                       .filter = "GoalsPhase.Run",
                                       .engineLibrary = PLUMO_CORVISK_PATH,
                                       .assets = PLUMO_BUILD_ASSETS,
                                       .environment = {{"PLUMO_DREMA_URL", drema}},
                                       .limit = std::chrono::seconds(150)},
                                      name, dir);
}

}  // namespace

TEST(GoalsWindow, AddBuildStartAndRestart) {
  if (phase() != nullptr) GTEST_SKIP();
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  plumo::test::FakeDrema fake;
  fake.on("GET /api/v1/goals", 200, "[]");
  fake.on("POST /api/v1/goals", 200, R"({"id": 11, "goal": "NEET"})");
  fake.on("GET /api/v1/courses", 200, R"([{"id": 7, "title": "NEET Biology", "examType": "NEET"}])");
  fake.on("GET /api/v1/courses/7/dashboard", 200,
          R"({"courseId": 7, "examType": "NEET", "daysToExam": 120, "subjects": [{"subject": "Biology", "completed": 2, "total": 10}]})");
  fake.on("GET /api/v1/goals/11/pace", 404, R"({"error": "no plan yet"})");
  const std::string plan =
      R"({"examDate": "2027-05-02", "newMaterialEnds": "2027-04-01", "runwayDays": 120, "revisionReserveDays": 30,
          "weeklyTargetTopics": 5, "scheduledTopics": 60, "unscheduledTopics": 0,
          "days": [{"date": "2026-12-18", "blocks": [{"title": "Cell biology", "estMins": 40}]}]})";
  fake.on("POST /api/v1/goals/11/plan/preview", 200, plan);
  fake.on("POST /api/v1/goals/11/plan", 200, plan);
  fake.on("GET /api/v1/goals/11/plan/today", 200,
          R"({"date": "2026-12-18", "budgetMins": 60, "blocks": [{"kind": "learn", "title": "Cell biology", "estMins": 40, "topicId": 501},
                                                                  {"kind": "review", "title": "Genetics recap", "estMins": 15, "topicId": 502}]})");
  std::string t = (fs::temp_directory_path() / "plumo-goals-XXXXXX").string();
  std::string dir = mkdtemp(t.data());
  fs::create_directories(dir + "/data");
  // Past the login page and onboarded, with no goal yet; signed in to the learning service.
  std::ofstream(dir + "/data/.plumo_initialized").close();
  std::ofstream(dir + "/data/preferences.json") << R"({"plumo_test.launched": true, "plumo_test.onboarded": true})";
  std::string token = dir + "/data/drema_token.json";
  std::ofstream(token) << nlohmann::json{{"token", plumo::test::jwtWithPayload(R"({"sub":"student","exp":4102444800})")}}.dump();
  ::chmod(token.c_str(), 0600);

  EXPECT_EQ(runPhase("build", dir, fake.url()), 0);
  ASSERT_EQ(fake.count("POST /api/v1/goals"), 1u);
  for (const auto& r : fake.log()) {
    if (r.method == "POST" && r.path == "/api/v1/goals") {
      EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse(R"({"goal": "NEET"})"));
    }
  }
  EXPECT_EQ(fake.count("POST /api/v1/goals/11/plan"), 1u);
  // The service now holds the goal.
  fake.on("GET /api/v1/goals", 200, R"([{"id": 11, "goal": "NEET", "courseId": 7}])");
  EXPECT_EQ(runPhase("restart", dir, fake.url()), 0);
  EXPECT_EQ(fake.count("POST /api/v1/goals"), 1u) << "nothing added again";
  fs::remove_all(dir);
}

TEST(GoalsPhase, Run) {
  if (phase() == nullptr) GTEST_SKIP();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = plumo::app::createAppView();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  std::string name = phase();
  // The restart opens straight on the goals window.
  if (name == "build")
    plumo::app::runEntryPoint(view, {});
  else
    plumo::app::runEntryPoint(view, {"--window", "goals"});
  plumo::ui::UiRoot& root = *plumo::app::rootOfView(view);
  using std::chrono::seconds;

  if (name == "build") {
    ASSERT_TRUE(clickWhenShown(view, root, "link", "Preparing for an exam? Add a goal", 60)) << root.semanticDump();
    ASSERT_TRUE(clickWhenShown(view, root, "button", "+ Add a goal")) << root.semanticDump();
    ASSERT_TRUE(clickWhenShown(view, root, "chip", "NEET")) << root.semanticDump();
    ASSERT_TRUE(clickWhenShown(view, root, "button", "Add goal")) << root.semanticDump();
    ASSERT_TRUE(clickWhenShown(view, root, "goal", "NEET")) << root.semanticDump();
    ASSERT_TRUE(plumo::test::loopUntil([&] { return has(root, "no pace", "No pace to show"); }, seconds(20))) << root.semanticDump();
    ASSERT_TRUE(clickWhenShown(view, root, "button", "Build my plan")) << root.semanticDump();
    ASSERT_TRUE(clickWhenShown(view, root, "button", "Start this plan")) << root.semanticDump();
    // Today's window, with the fake's blocks.
    ASSERT_TRUE(plumo::test::loopUntil([&] { return !has(root, "button", "Start this plan"); }, seconds(20))) << root.semanticDump();
    auto listed = [&](const std::string& title) {
      for (const auto& n : root.semantics())
        if (n.role.rfind("block", 0) == 0 && n.label.size() >= title.size() &&
            n.label.compare(n.label.size() - title.size(), title.size(), title) == 0)
          return true;
      return false;
    };
    ASSERT_TRUE(plumo::test::loopUntil([&] { return listed("Cell biology") && listed("Genetics recap"); }, seconds(20)))
        << root.semanticDump();
  } else {
    ASSERT_TRUE(plumo::test::loopUntil([&] { return has(root, "goal", "NEET"); }, seconds(60))) << root.semanticDump();
  }
  fflush(stdout);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}
