// The goal windows in a real window on the test display, against the whole app library and the
// fake learning service, with a fresh data directory and a Drema token: from the desk, the goals
// window adds "NEET"; its card opens the analytics, "Build my plan" the proposal, and "Start this
// plan" lands on today. After a restart the goal is listed again. Each start is its own process:
// the test runs this binary again per phase.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/support/fake_drema.h"
#include "tests/support/window_app.h"

namespace {

namespace fs = std::filesystem;

const char* phase() { return std::getenv("PLUMO_GOALS_PHASE"); }

using plumo::test::clickWhenShown;
using plumo::test::has;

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
  if (auto why = plumo::test::cannotDriveWindows()) GTEST_SKIP() << *why;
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
  // Past the login page and onboarded, with no goal yet; signed in to the learning service.
  const std::string dir = plumo::test::returningStudentDir("plumo-goals");
  plumo::test::signInToDrema(dir + "/data");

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
  std::string name = phase();
  // The restart opens straight on the goals window.
  auto app = plumo::test::openApp(name == "build" ? std::vector<std::string>{} : std::vector<std::string>{"--window", "goals"});
  ASSERT_TRUE(app);
  GtkWidget* view = app->view;
  plumo::ui::UiRoot& root = app->root;
  using std::chrono::seconds;

  if (name == "build") {
    ASSERT_TRUE(clickWhenShown(view, root, "link", "Preparing for an exam? Add a goal", seconds(60))) << root.semanticDump();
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
  plumo::test::endPhase();
}
