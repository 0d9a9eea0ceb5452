// The desk dashboard: one column under 760 pixels, its lists, and where its taps go.
#include "desk/panels/dashboard.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "tests/desk/semantics.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

// Renders the dashboard from hand-made props and checks what the semantic tree lists and which
// callback a tap reaches. props() wires the callbacks to append a word to opened, so a test can
// compare the taps' effects as a list. show() takes the props by value, which lets a test change
// its own copy and show it again.
struct DashboardTest : ::testing::Test {
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};
  std::vector<std::string> opened;

  DashboardProps props(double width = 1280) {
    DashboardProps p;
    p.name = "Ada";
    p.windowWidth = width;
    // Makes a callback that logs the given word. Keeping only the pointer is fine because each
    // caller passes a string literal.
    auto note = [this](const char* what) { return [this, what] { opened.push_back(what); }; };
    p.onBrowse = note("catalog");
    p.onLearn = note("learn");
    p.onToday = note("today");
    p.onNotebooks = note("notebooks");
    p.onOpenPapers = note("papers");
    p.onChat = note("chat");
    p.onBlankPage = note("blank page");
    p.onOpenGoalTask = [this](const GoalTask& t) { opened.push_back("lesson " + std::to_string(t.itemId)); };
    return p;
  }
  ui::UiRoot& show(DashboardProps p) {
    // The width is read before the props are moved away on the next line.
    root.resize({p.windowWidth, 1200});
    root.setContent(dashboardOverlay(std::move(p)));
    root.flush();
    return root;
  }
  int count(const std::string& role) {
    int n = 0;
    for (const auto& s : root.semantics()) n += s.role == role;
    return n;
  }
};

TEST_F(DashboardTest, OneColumnWithoutChatAndPractiseBelow760) {
  // The header's mode switch has a "Chat" segment of its own.
  auto buttons = [this](const std::string& label) {
    int n = 0;
    // Matches the start of the role, so a button with a state after its name, such as a selected
    // one, counts too.
    for (const auto& s : root.semantics()) n += s.role.rfind("button", 0) == 0 && s.label == label;
    return n;
  };
  show(props(759));
  EXPECT_TRUE(test::find(root, "dashboard", "one column"));
  // At 759 only the mode switch's segment is left; from 760 the dashboard's own Chat button makes
  // it two.
  EXPECT_EQ(buttons("Chat"), 1);
  EXPECT_EQ(buttons("Practise"), 0);
  EXPECT_EQ(buttons("Books"), 1);
  show(props(760));
  EXPECT_TRUE(test::find(root, "dashboard", "two columns"));
  EXPECT_EQ(buttons("Chat"), 2);
  EXPECT_EQ(buttons("Practise"), 1);
  // Both columns as tall as the taller one.
  auto plan = test::find(root, "tile", "Today's plan");
  auto warmUp = test::find(root, "tile", "Warm up");
  ASSERT_TRUE(plan && warmUp);
  EXPECT_DOUBLE_EQ(plan->rect.bottom(), warmUp->rect.bottom());
}

TEST_F(DashboardTest, TodaysPlanListsFourTasksAndHidesTheTodos) {
  auto p = props();
  // Five tasks are given so that the limit of four shows: "Task 5" must be missing.
  for (int i = 1; i <= 5; ++i) p.goalTasks.push_back({.goalId = 1, .itemId = i, .title = "Task " + std::to_string(i)});
  p.todos = {{"Buy ink", false}};
  show(p);
  EXPECT_EQ(count("task"), 4);
  EXPECT_FALSE(test::find(root, "task", "Task 5"));
  EXPECT_EQ(count("todo"), 0);

  // The to-dos take the place of the plan only once there are no goal tasks.
  p.goalTasks.clear();
  p.todos = {{"Buy ink", true}, {"Read", false}};
  show(p);
  EXPECT_TRUE(test::find(root, "todo done", "Buy ink"));
  EXPECT_TRUE(test::find(root, "todo", "Read"));

  p.todos.clear();
  show(p);
  EXPECT_TRUE(test::shows(root, "Nothing yet here"));
  EXPECT_TRUE(test::shows(root, "No notebooks yet"));
}

TEST_F(DashboardTest, BooksOpensTheCatalogueAndATaskItsLesson) {
  auto p = props();
  p.goalTasks = {{.goalId = 1, .itemId = 42, .title = "Fractions"}};
  show(p);
  test::tap(root, *test::find(root, "button", "Books"));
  EXPECT_EQ(opened, std::vector<std::string>{"catalog"});
  opened.clear();
  test::tap(root, *test::find(root, "task", "Fractions"));
  EXPECT_EQ(opened, std::vector<std::string>{"lesson 42"});
}

TEST_F(DashboardTest, TheFirstFourNotebooksOpenTheirOwn) {
  auto p = props();
  std::string openedName;
  for (const char* name : {"One", "Two", "Three", "Four", "Five", "Six"}) {
    DeskNotebook nb;
    nb.name = name;
    // The name is captured by value because the loop variable is gone by the time of the tap,
    // while openedName lives until the test ends.
    nb.onOpen = [&openedName, name] { openedName = name; };
    p.notebooks.push_back(std::move(nb));
  }
  show(p);
  EXPECT_EQ(count("notebook"), 4);
  EXPECT_FALSE(test::find(root, "notebook", "Five"));
  test::tap(root, *test::find(root, "notebook", "Three"));
  EXPECT_EQ(openedName, "Three");
  EXPECT_TRUE(opened.empty());  // the tile's own tap did not run
}

}  // namespace
}  // namespace plumo::desk
