// The today window in a real window on the test display, against the whole app library and the
// fake learning service: a fresh data directory, a Drema token, the desk's "Today's plan" opens
// the primary goal's day and lists its blocks. The window runs in a child process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tests/support/fake_drema.h"
#include "tests/support/window_app.h"

namespace {

namespace fs = std::filesystem;
using plumo::test::nodeOf;

const char* phase() { return std::getenv("PLUMO_PLAN_PHASE"); }

}  // namespace

TEST(PlanWindow, TheDesksTodayListsTheDaysBlocks) {
  if (phase() != nullptr) GTEST_SKIP();
  if (auto why = plumo::test::cannotDriveWindows()) GTEST_SKIP() << *why;
  plumo::test::FakeDrema fake;
  fake.on("GET /api/v1/goals", 200, R"([{"id": 2, "goal": "JEE", "isPrimary": true}])");
  fake.on("GET /api/v1/goals/2/plan/today", 200,
          R"({"date": "2026-12-01", "budgetMins": 45, "planBudgetMins": 45,
              "blocks": [{"kind": "revise", "title": "Vectors again", "estMins": 20},
                         {"kind": "new", "title": "Rotational motion", "estMins": 25}]})");
  const std::string dir = plumo::test::returningStudentDir("plumo-plan", "JEE");
  plumo::test::signInToDrema(dir + "/data");
  EXPECT_EQ(plumo::test::runPhaseInChild({.phaseVar = "PLUMO_PLAN_PHASE",
                                          .filter = "PlanPhase.Run",
                                          .engineLibrary = PLUMO_CORVISK_PATH,
                                          .assets = PLUMO_BUILD_ASSETS,
                                          .environment = {{"PLUMO_DREMA_URL", fake.url()}}},
                                         "today", dir),
            0);
  EXPECT_EQ(fake.count("GET /api/v1/goals/2/plan/today"), 1u);
  fs::remove_all(dir);
}

TEST(PlanPhase, Run) {
  if (phase() == nullptr) GTEST_SKIP();
  auto app = plumo::test::openApp();
  ASSERT_TRUE(app);
  plumo::ui::UiRoot& root = app->root;
  // The tile leads to today once the goals are in (the primary goal is its subject).
  ASSERT_TRUE(plumo::test::loopUntil([&] { return nodeOf(root, "tile", "Today's plan").has_value(); },
                                     std::chrono::seconds(60)))
      << root.semanticDump();
  ASSERT_TRUE(plumo::test::loopUntil(
      [&] {
        auto tile = nodeOf(root, "tile", "Today's plan");
        if (tile && !nodeOf(root, "headline", "45m")) plumo::test::clickAt(app->view, tile->rect);
        return nodeOf(root, "headline", "45m").has_value();
      },
      std::chrono::seconds(30)))
      << root.semanticDump();
  EXPECT_TRUE(nodeOf(root, "block button", "REVISE Vectors again"));
  EXPECT_TRUE(nodeOf(root, "block button", "NEW Rotational motion"));
  plumo::test::endPhase();
}
