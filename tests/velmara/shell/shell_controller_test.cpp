// The home shell's logic on a state hub of its own (no engine is loaded): the app mode's rules
// for the stack, goal tasks, the tutor's explanation, the desk's loaders and onboarding's end.
#include "velmara/shell/shell_controller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "base/async/fake_scheduler.h"
#include "tests/velmara/shell/goal.h"
#include "base/async/main_context.h"

namespace plumo::canvas {
namespace {

using V = std::vector<std::string>;

using test::goal;

// Members are built in the order declared, so the clock exists before the scheduler scope and the
// hub that use it, and they go away in reverse. The constructor body then gives the process-wide
// preferences a folder of their own, which keeps one test's stored values out of the next.
struct ControllerTest : ::testing::Test {
  ControllerTest() {
    char tmpl[] = "/tmp/plumo_shell_XXXXXX";
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    dir = ::mkdtemp(tmpl);
    app::Preferences::resetForTests();
    app::Preferences::setFilePath(dir + "/preferences.json");
    state.preferences = &app::Preferences::instance();
  }
  ~ControllerTest() override {
    app::Preferences::resetForTests();
    std::filesystem::remove_all(dir);
  }
  // Tests that need hooks fill them before calling this. The two callbacks write into the fixture,
  // so a controller must not outlive it; the tests hold theirs in locals, which go first.
  std::unique_ptr<HomeShellController> make(bool onboarding = false) {
    auto c = std::make_unique<HomeShellController>(&state, hooks, onboarding);
    c->saveMode = [this](app::AppMode m) { saved.push_back(m); };
    c->showSnackBar = [this](std::string text, async::Millis d) { snacks.push_back({std::move(text), d}); };
    return c;
  }

  std::string dir;
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  app::AppState state{clock};
  DeskHooks hooks;
  std::vector<app::AppMode> saved;
  std::vector<std::pair<std::string, async::Millis>> snacks;
};

TEST_F(ControllerTest, AStoredChatModeEmptiesTheDeskButKeepsOnboarding) {
  auto desk = make(false);
  desk->applyStoredMode(app::AppMode::chat, {1280, 800});
  EXPECT_EQ(desk->stack().windows(), V{});
  EXPECT_EQ(desk->mode(), app::AppMode::chat);

  // The same stored mode on a controller made for onboarding: the mode must not close the window a
  // new student still has to finish.
  auto onboarding = make(true);
  onboarding->applyStoredMode(app::AppMode::chat, {1280, 800});
  EXPECT_EQ(onboarding->stack().windows(), V{"onboarding"});

  // Nothing stored: a small screen defaults to chat.
  auto phone = make(false);
  phone->applyStoredMode(std::nullopt, {1024, 599});
  EXPECT_EQ(phone->mode(), app::AppMode::chat);
  EXPECT_TRUE(saved.empty());  // reading stores nothing
}

TEST_F(ControllerTest, SwitchingToChatClosesEveryWindowAndBackToAppShowsTheDesk) {
  auto c = make();
  c->open("today");
  c->setMode(app::AppMode::app);  // already app (none counts as app): nothing
  EXPECT_TRUE(saved.empty());
  c->setMode(app::AppMode::chat);
  EXPECT_EQ(c->stack().windows(), V{});
  c->setMode(app::AppMode::app);
  // Closing is final: "today" was open before the switch to chat and does not come back with the
  // desk.
  EXPECT_EQ(c->stack().windows(), V{"desk"});
  // Exactly one save per real change, in order; the first call, which asked for the mode already
  // in force, left no entry.
  EXPECT_EQ(saved, (std::vector<app::AppMode>{app::AppMode::chat, app::AppMode::app}));
  EXPECT_FALSE(state.inChatMode);
}

TEST_F(ControllerTest, OpeningATaskOfThePrimaryGoalSetsNoPrimaryGoal) {
  // The third argument flags a goal as primary, so B is primary although A comes first.
  state.goals = {goal(1, "A"), goal(2, "B", true)};
  std::vector<int64_t> madePrimary, targets;
  // The co_return makes this lambda a coroutine, which gives the controller a task to await as a
  // real request would.
  hooks.setPrimaryGoal = [&](int64_t id) -> async::Task<void> {
    madePrimary.push_back(id);
    co_return;
  };
  hooks.setLessonTarget = [&](int64_t id) { targets.push_back(id); };
  auto c = make();
  // Goal 2 is already primary, so the hook stays unused, yet item 40 still becomes the lesson
  // target.
  async::runUntilDone(c->openGoalTask({.goalId = 2, .itemId = 40, .title = "Fractions", .subject = "Maths"}));
  EXPECT_TRUE(madePrimary.empty());
  // Goal 1 is not primary, so it is made so first, and then item 41 becomes the target.
  async::runUntilDone(c->openGoalTask({.goalId = 1, .itemId = 41, .title = "Decimals", .subject = "Maths"}));
  EXPECT_EQ(madePrimary, std::vector<int64_t>{1});
  EXPECT_EQ(targets, (std::vector<int64_t>{40, 41}));
  // Two tasks were opened, but "lesson" stands on the stack once: opening it again adds no second
  // window.
  EXPECT_EQ(c->stack().windows(), (V{"desk", "lesson"}));
}

TEST_F(ControllerTest, ThePrimaryGoalIsTheFlaggedOneElseTheFirst) {
  auto c = make();
  EXPECT_FALSE(c->primaryGoal());
  state.goals = {goal(1, "A"), goal(2, "B", true)};
  EXPECT_EQ(state.primaryGoal()->goal, "B");
  EXPECT_EQ(c->primaryGoal()->goal, "B");
  // With no flag set the first in the list wins, so the order of goals matters.
  state.goals = {goal(1, "A"), goal(2, "B")};
  EXPECT_EQ(state.primaryGoal()->goal, "A");
}

TEST_F(ControllerTest, AskingRuvoToExplain) {
  bool connects = false, unreachable = true;
  std::vector<std::string> sent;
  // The hooks read these locals by reference, so changing connects or unreachable below changes
  // what the next request meets.
  hooks.ruvoConnectAwait = [&]() -> async::Task<bool> { co_return connects; };
  hooks.ruvoSendText = [&](std::string t) { sent.push_back(std::move(t)); };
  hooks.ruvoUnreachable = [&] { return unreachable; };
  auto c = make();
  async::runUntilDone(c->askRuvoToExplain("  \t "));
  EXPECT_EQ(c->stack().windows(), V{"desk"});  // blank topic: nothing, windows stay

  async::runUntilDone(c->askRuvoToExplain("Photosynthesis"));
  // The windows are closed even though the connection failed, so the stack alone does not tell
  // whether the tutor was reached.
  EXPECT_EQ(c->stack().windows(), V{});
  ASSERT_EQ(snacks.size(), 1u);
  EXPECT_EQ(snacks[0].first, "Couldn't reach Ruvo \u2014 check your connection and try again.");
  EXPECT_EQ(snacks[0].second, async::Millis(4000));
  EXPECT_TRUE(sent.empty());

  unreachable = false;
  async::runUntilDone(c->askRuvoToExplain("Osmosis"));
  EXPECT_EQ(snacks.size(), 1u);  // failed, but not unreachable: no message
  connects = true;
  async::runUntilDone(c->askRuvoToExplain(" Osmosis"));
  // The two spaces are right: trimming only decides whether a topic is blank, and the text goes
  // out as typed, with its leading space after the prompt's own. The failed "Osmosis" request is
  // not kept and sent later.
  EXPECT_EQ(sent, V{"Explain this topic on the whiteboard:  Osmosis"});
}

TEST_F(ControllerTest, TheDeskLoadsItsDashboardsOutsideNotesMode) {
  V calls;
  // Makes a loader that records its name, with "!" added for a forced load. The lists expected
  // below hold no "!", so refreshDesk must ask for unforced loads.
  auto note = [&](const char* name) {
    return [&calls, name](bool force) { calls.push_back(std::string(name) + (force ? "!" : "")); };
  };
  hooks.loadGoals = note("goals");
  hooks.loadTodos = note("todos");
  hooks.loadNotifications = note("notifications");
  hooks.loadStudyDashboard = note("study");
  hooks.loadGoalDashboards = note("goalDashboards");
  // The spaces around the goal are deliberate: notes mode has to be recognised in spite of them,
  // which drops the study and goal dashboards.
  state.profileGoal = " General notes ";
  make()->refreshDesk();
  EXPECT_EQ(calls, (V{"goals", "todos", "notifications"}));
  calls.clear();
  state.profileGoal = "Board exams";
  make()->refreshDesk();
  EXPECT_EQ(calls, (V{"goals", "todos", "notifications", "study", "goalDashboards"}));
}

TEST_F(ControllerTest, TheTutorIsChatModesPageAndAWindowWithoutAPanelIsNotPushed) {
  auto c = make();
  // Only "today" has a panel here, so both open and goTo must leave the stack alone when asked for
  // "alerts".
  c->canShow = [](const std::string& w) { return w == "today"; };
  c->open("today");
  c->open("alerts");
  c->goTo("alerts");
  EXPECT_EQ(c->stack().windows(), (V{"desk", "today"}));
  // canShow would answer no for "tutor", but it is never a window: opening it switches to chat
  // mode, which empties the stack and saves the mode once.
  c->open("tutor");
  EXPECT_EQ(c->stack().windows(), V{});
  EXPECT_EQ(c->mode(), app::AppMode::chat);
  EXPECT_EQ(saved, std::vector<app::AppMode>{app::AppMode::chat});
  // From chat mode (a suggestion's window, then its tutor action): back to the bare page.
  c->open("today");
  // The mode is chat already, so this only clears the window on top; the count of saves stays at
  // one.
  c->open("tutor");
  EXPECT_EQ(c->stack().windows(), V{});
  EXPECT_EQ(saved.size(), 1u);
}

TEST_F(ControllerTest, AGuestIsGreetedByTheOnboardingName) {
  auto c = make();
  EXPECT_EQ(c->greetingName(), "");  // none given: the desk welcomes
  state.profileName = "Ada";
  EXPECT_EQ(c->greetingName(), "Ada");
  // The anonymous account has the name "Ada G", but the name given in onboarding is the one used.
  state.user = bridge::UserInfoDto{"u1", "Ada G", "anon"};
  EXPECT_EQ(c->greetingName(), "Ada");
  state.profileName.reset();
  EXPECT_EQ(c->greetingName(), "");  // an anonymous account's own name is not the student's
  // With a real provider and no onboarding name, the account's own name becomes good enough to
  // greet with.
  state.user->provider = "google";
  EXPECT_EQ(c->greetingName(), "Ada G");
}

TEST_F(ControllerTest, OnboardingEndsOnTheDeskForAGuestAndOnThePlacementCheckWithACourse) {
  std::vector<std::string> asked;
  // Answers yes for every goal and records the question, so the guest's case can show that it was
  // never asked.
  hooks.hasCourseForGoal = [&](std::string goal) -> async::Task<bool> {
    asked.push_back(goal);
    co_return true;
  };
  // No user is set in the hub, which makes this a guest: onboarding ends on the desk without
  // looking for a course.
  auto guest = make(true);
  async::runUntilDone(guest->finishOnboarding("Ada", "Grade 8", "Board exams"));
  EXPECT_EQ(guest->stack().windows(), V{"desk"});
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(app::Preferences::instance().getBool("onboarded"), true);
  EXPECT_EQ(state.profileName, "Ada");

  // A signed-in user with the same answers: the course lookup runs, and its yes leads to the
  // placement check instead of the desk.
  state.user = bridge::UserInfoDto{"u1", "Ada", "google"};
  auto member = make(true);
  async::runUntilDone(member->finishOnboarding("Ada", "Grade 8", "Board exams"));
  EXPECT_EQ(member->stack().windows(), V{"diagnostic"});
  EXPECT_EQ(asked, V{"Board exams"});
}

TEST_F(ControllerTest, AnActionWaitingWhenTheShellGoesTouchesNothing) {
  // A task that stays unfinished until done is resolved. The hook moves it out, so the hook can
  // serve one call only.
  auto [pending, done] = async::makePending<void>();
  hooks.setPrimaryGoal = [&](int64_t) { return std::move(pending); };
  std::vector<int64_t> targets;
  hooks.setLessonTarget = [&](int64_t id) { targets.push_back(id); };
  auto c = make();
  // There are no goals, so goal 9 is not primary and the action stops at the hook. Keeping the
  // task in a local keeps the waiting action alive past the dispose.
  auto task = c->openGoalTask({.goalId = 9, .itemId = 1, .title = "T", .subject = "S"});
  // The order is the point: the shell goes first and the reply comes after, so the rest of the
  // action must neither set a target nor open the lesson.
  c->dispose();
  done.resolve();
  EXPECT_TRUE(targets.empty());
  EXPECT_EQ(c->stack().windows(), V{"desk"});
}

}  // namespace
}  // namespace plumo::canvas
