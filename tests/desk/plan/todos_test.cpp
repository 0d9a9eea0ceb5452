// The to-dos panel on a real state: the checklist in the preferences, the study tasks of loaded
// dashboards only, and the goals with their countdowns.
#include <gtest/gtest.h>

#include "desk/format/formats.h"
#include "desk/plan/plan_windows.h"
#include "tests/desk/format/zone.h"
#include "tests/desk/plan/panel_fixture.h"

namespace plumo::desk {
namespace {

struct TodosTest : test::PanelTest {
  ui::UiRoot& open() {
    fake.on("GET /api/v1/goals", 200, goalsJson);
    fake.on("GET /api/v1/courses", 200, R"([{"id": 3, "examType": "JEE"}, {"id": 4, "examType": "NEET"}])");
    return show(todosOverlay({.state = &state,
                              .onOpenGoal = [this](const app::DremaGoal& g) { openedGoals.push_back(g.goal); },
                              .onOpenTask = [this](const app::GoalTask& t) { openedTasks.push_back(t.title); },
                              .onManageGoals = [this] { ++manage; }}));
  }
  std::string goalsJson = "[]";
  std::vector<std::string> openedGoals, openedTasks;
  int manage = 0;
};

TEST_F(TodosTest, BlanksAddNothingAndATrimmedTextIsStored) {
  open();
  ASSERT_TRUE(until([&] { return !state.goalsLoading && state.goalsLoaded; }));
  EXPECT_TRUE(showsText("Nothing yet \u2014 add a quick todo above."));
  auto f = field();
  ASSERT_TRUE(f);
  f->setText("   ");
  root->flush();
  // With only spaces in the field there is no Add button to tap, so the next line submits through
  // the controller; that path must refuse blanks too.
  EXPECT_FALSE(test::find(*root, "button", "Add"));
  f->onSubmitted(f->text());
  EXPECT_TRUE(state.todos.empty());
  f->setText(" Read ");
  root->flush();
  tapNode("button", "Add");
  EXPECT_EQ(pref("local_todos"), R"([{"t":"Read","d":false}])");
  EXPECT_EQ(f->text(), "");
  EXPECT_EQ(field(), f);  // the same entry stays, so it keeps the focus
  f->setText("Write");
  f->onSubmitted(f->text());
  root->flush();
  ASSERT_EQ(state.todos.size(), 2u);
  EXPECT_EQ(nodes("todo").size(), 2u);
}

TEST_F(TodosTest, TickingStrikesAndRemovingShiftsTheRest) {
  state.preferences->setString("local_todos", R"([{"t":"a","d":false},{"t":"b","d":false},{"t":"c","d":false}])");
  open();
  ASSERT_TRUE(until([&] { return nodes("todo").size() == 3; }));
  tapNode("toggle", "b");
  EXPECT_EQ(nodes("todo done").at(0).label, "b");
  EXPECT_EQ(nodes("todo").size(), 2u);
  // Removing index 0 moves b from 1 to 0. Its tick has to move with it, so the stored text must
  // show b as done and c as not done.
  tapNode("button", "Remove a");
  ASSERT_EQ(state.todos.size(), 2u);
  EXPECT_EQ(state.todos[0].text, "b");
  EXPECT_EQ(pref("local_todos"), R"([{"t":"b","d":true},{"t":"c","d":false}])");
}

TEST_F(TodosTest, OnlyLoadedDashboardsGiveTasksAndTheChecklistStays) {
  goalsJson = R"([{"id": 1, "goal": "JEE", "courseId": 3}, {"id": 2, "goal": "NEET", "courseId": 4}])";
  fake.on("GET /api/v1/courses/3/dashboard", 200, R"({"courseId": 3, "today": [{"itemId": 11, "title": "Vectors", "subject": "Maths"}]})");
  // Course 4 has no dashboard to give, so its goal adds no task and the single task is course 3's.
  fake.on("GET /api/v1/courses/4/dashboard", 500, R"({"error":"down"})");
  state.preferences->setString("local_todos", R"([{"t":"Pack bag","d":false}])");
  open();
  ASSERT_TRUE(until([&] { return !nodes("task").empty(); }));
  EXPECT_EQ(nodes("task").size(), 1u);
  EXPECT_TRUE(showsText("STUDY PLAN"));
  EXPECT_TRUE(showsText("CHECKLIST"));
  tapNode("task", "Vectors");
  EXPECT_EQ(openedTasks, std::vector<std::string>{"Vectors"});
}

TEST_F(TodosTest, GoalsTabCountsDownAndLeadsOn) {
  test::ScopedZone zone("Asia/Kolkata");
  clock.setEpochStart(static_cast<double>(*isoEpochSeconds(*parseIsoStamp("2026-12-01T15:00:00"))) * 1000.0);
  goalsJson = R"([{"id": 1, "goal": "JEE", "examDate": "2026-12-03", "isPrimary": true},
                  {"id": 2, "goal": "NEET", "examDate": "2026-11-30"}, {"id": 3, "goal": "Boards"}])";
  open();
  tapNode("tab", "Goals");
  ASSERT_TRUE(until([&] { return !nodes("goal").empty(); }));
  // The label counts whole days: from 1 December at 15:00 to the start of 3 December is more than
  // one day and less than two, hence 1.
  EXPECT_EQ(labelOf("goal primary"), "JEE \u00b7 in 1 days");
  // The primary goal has a role of its own, so index 0 of the plain goals is NEET.
  EXPECT_EQ(nodes("goal").at(0).label, "NEET \u00b7 passed");
  EXPECT_EQ(nodes("goal").at(1).label, "Boards");
  tapNode("goal", "Boards");
  EXPECT_EQ(openedGoals, std::vector<std::string>{"Boards"});
  tapNode("button", "Manage goals");
  EXPECT_EQ(manage, 1);
}

TEST_F(TodosTest, NoGoalsOffersToAddOne) {
  open();
  tapNode("tab", "Goals");
  ASSERT_TRUE(until([&] { return showsText("No goals yet."); }));
  // The empty tab's button leads to the same callback as "Manage goals".
  tapNode("button", "Add a goal");
  EXPECT_EQ(manage, 1);
}

}  // namespace
}  // namespace plumo::desk
