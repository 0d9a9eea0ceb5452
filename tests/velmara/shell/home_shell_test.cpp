// The home shell over the real notebook surface: windows cover the canvas, the keys it owns, the
// frames and corner buttons of its windows, and the props its panel factories receive.
#include "velmara/shell/home_shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/state/app_state.h"
#include "base/async/fake_scheduler.h"
#include "tests/velmara/shell/goal.h"
#include "tests/canvas/drag.h"
#include "tests/desk/semantics.h"
#include "ui/focus.h"
#include "ui/layout.h"
#include "ui/overlay.h"
#include "ui/root.h"
#include "velmara/shell/window_stack.h"

namespace plumo::canvas {
namespace {

using desk::test::find;

// Each row starts from its own stack, so rows cannot affect one another. The third row is the one
// to keep in mind when changing open: only the top entry is compared, so a window can be in the
// stack twice and back then returns to what lay beneath the newer one.
TEST(WindowStack, OpenGoToBackAndCloseAll) {
  using V = std::vector<std::string>;
  struct Case {
    V start;
    std::string op, window;
    V after;
    std::string current;
  } cases[] = {
      {{}, "open", "desk", {"desk"}, "desk"},
      {{"desk"}, "open", "desk", {"desk"}, "desk"},
      {{"desk", "today", "revise"}, "open", "today", {"desk", "today", "revise", "today"}, "today"},
      {{"desk", "today"}, "goto", "lesson", {"lesson"}, "lesson"},
      {{"desk", "today"}, "back", "", {"desk"}, "desk"},
      {{}, "back", "", {}, "none"},
      {{"desk", "today"}, "closeAll", "", {}, "none"},
  };
  for (const auto& c : cases) {
    WindowStack s(c.start);
    if (c.op == "open") s.open(c.window);
    if (c.op == "goto") s.goTo(c.window);
    if (c.op == "back") s.back();
    if (c.op == "closeAll") s.closeAll();
    EXPECT_EQ(s.windows(), c.after) << c.op << " " << c.window;
    EXPECT_EQ(s.current(), c.current);
  }
}

using test::goal;

ui::KeyEvent key(uint32_t keyval, uint32_t modifiers = 0) {
  ui::KeyEvent e;
  e.keyval = keyval;
  e.modifiers = modifiers;
  return e;
}

// The shell keeps its conversations in the data directory: a temporary one per test.
struct TempDataDir {
  // mkdtemp writes the chosen name into its argument, so the template has to be a writable array
  // and not a pointer to a literal.
  TempDataDir() {
    char tmpl[] = "/tmp/plumo_shell_XXXXXX";
    path = ::mkdtemp(tmpl);
    ::setenv("PLUMO_DATA_DIR", path.c_str(), 1);
  }
  ~TempDataDir() {
    // The overload with an error code reports a failed removal without throwing, which matters
    // because an exception leaving a destructor would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

struct HomeShellTest : ::testing::Test {
  // Must stay the first member: PLUMO_DATA_DIR is then set before the hub is built, and the
  // directory is removed only after the root and the hub are gone, when neither can still write to
  // it.
  TempDataDir data;
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  app::AppState hub{clock};  // outlives the shell, as the app's does
  ui::UiRoot root{clock};
  std::vector<app::StrokeList> pages = std::vector<app::StrokeList>(1);
  int64_t now = 0;
  // canvasEscapes counts how often Escape got as far as the canvas, and canvasHandles is the
  // answer the canvas gives, so a test can see both that it was asked and what became of its
  // answer.
  int canvasEscapes = 0;
  bool canvasHandles = true;
  std::vector<PanelProps> built;  // what the recording factories were handed

  // Builds the default props: a one-page notebook, app mode as the stored mode, and saves that go
  // nowhere. Tests change single fields of the result before handing it to show.
  HomeShellProps props(bool onboarding = false, app::AppState* state = nullptr) {
    auto m = std::make_shared<NotebookModel>();
    m->pageCount = [] { return 1; };
    m->pageIndex = [] { return 0; };
    m->strokes = [this](int p) -> const app::StrokeList& { return pages[p]; };
    m->brush = [] { return app::BrushConfig{}; };
    m->commit = [this](int p, app::CommittedStroke s) -> async::Task<void> {
      pages[p].push_back(app::makeStroke(std::move(s)));
      co_return;
    };
    auto echo = [](const std::vector<RawSample>& raw, double maxR, double) {
      std::vector<app::SP> out;
      for (const auto& s : raw) out.push_back({s.x, s.y, maxR});
      return out;
    };
    HomeShellProps p;
    p.notebook = {m, echo, [this] { return now; }};
    p.showOnboarding = onboarding;
    p.state = state;
    p.canvasEscape = [this] {
      ++canvasEscapes;
      return canvasHandles;
    };
    p.loadMode = [] { return std::optional<app::AppMode>(app::AppMode::app); };
    p.saveMode = [](app::AppMode) {};
    auto factories = std::make_shared<PanelFactories>();
    // The desk is drawn without an entry here. The window behind the Notebooks tile is left out on
    // purpose of the table, as one test needs a window that has no factory.
    for (const char* w : {"today", "diagnostic", "lesson", "goals", "catalog", "coach", "weekReview", "preferences"}) {
      (*factories)[w] = [this](const PanelProps& props) {
        // Appended on every build, so built.back() is the panel built last. The copy keeps its
        // callbacks usable by a test, but growth of the vector ends any reference into it.
        built.push_back(props);
        return ui::box({.semanticRole = "panel", .semanticLabel = props.window});
      };
    }
    p.factories = factories;
    return p;
  }
  // The order matters: the old shell is cleared and flushed away first, then the size is set so
  // that the new shell is laid out at it from the start. Moving the clock by zero runs work that
  // is already due, and the last flush lays out what that work changed.
  void show(HomeShellProps p, ui::Size size = {1280, 800}) {
    root.setContent(ui::box({}));  // a new shell, not an update of the one shown
    root.flush();
    root.resize(size);
    root.setContent(homeShell(std::move(p)));
    root.flush();
    clock.advance(async::Millis(0));  // the stored mode arrives
    root.flush();
  }
  // Gives the label of the first panel or dashboard node. For a recorded panel that is the
  // window's name, for the desk it is its layout, such as "two columns", and with no window open
  // it is empty.
  std::string window() {
    for (const auto& n : root.semantics()) {
      if (n.role == "panel" || n.role == "dashboard") return n.label;
    }
    return "";
  }
  // Returns whether anything took the key. The flush follows the dispatch so that the caller reads
  // the tree as the key left it.
  bool press(ui::KeyEvent e) {
    bool handled = root.dispatchKey(e);
    root.flush();
    return handled;
  }
};

TEST_F(HomeShellTest, TheDeskCoversTheNotebookUntilEscapeClosesIt) {
  show(props());
  EXPECT_TRUE(find(root, "dashboard", "two columns")) << root.semanticDump();
  // The same drag is made before and after the desk closes, so the single stroke at the end can
  // only be due to the desk being gone.
  testing::dragAcross(root, {{300, 300}, {400, 310}}, now);
  EXPECT_TRUE(pages[0].empty());  // the window takes the pointer

  EXPECT_TRUE(press(key(ui::kKeyEscape)));
  EXPECT_FALSE(find(root, "dashboard", "two columns"));
  testing::dragAcross(root, {{300, 300}, {400, 310}}, now);
  EXPECT_EQ(pages[0].size(), 1u);
}

TEST_F(HomeShellTest, OnboardingStartsInTheStrongVeil) {
  show(props(true));
  EXPECT_TRUE(find(root, "veil", "strong")) << root.semanticDump();
  show(props(false));
  EXPECT_TRUE(find(root, "veil", "light"));
}

// One Escape removes one layer and stops there. The counter staying at 0 through the first two
// presses shows that the canvas is not asked while a dialog or a window is still there to close.
TEST_F(HomeShellTest, EscapeClosesADialogThenAWindowThenAsksTheCanvas) {
  show(props());
  (void)root.overlays().showDialog([](ui::Closer) { return ui::sized(100, 100); });
  root.flush();
  ASSERT_EQ(root.overlays().count(), 1u);
  EXPECT_TRUE(press(key(ui::kKeyEscape)));
  EXPECT_EQ(root.overlays().count(), 0u);
  EXPECT_TRUE(find(root, "dashboard", "two columns"));
  EXPECT_EQ(canvasEscapes, 0);

  EXPECT_TRUE(press(key(ui::kKeyEscape)));
  EXPECT_FALSE(find(root, "dashboard", "two columns"));
  EXPECT_EQ(canvasEscapes, 0);

  EXPECT_TRUE(press(key(ui::kKeyEscape)));
  EXPECT_EQ(canvasEscapes, 1);
  // The canvas now declines the key, so the press as a whole is reported unhandled, while the
  // count of 2 shows that it was asked all the same.
  canvasHandles = false;
  EXPECT_FALSE(press(key(ui::kKeyEscape)));
  EXPECT_EQ(canvasEscapes, 2);
}

// Both modifiers are needed, and the key matches as 'D' or 'd', as the two presses that toggle the
// graph use one each.
TEST_F(HomeShellTest, CtrlShiftDTogglesTheFrameGraph) {
  show(props());
  auto graph = [&] { return find(root, "performance", "frame times").has_value(); };
  EXPECT_FALSE(press(key('d')));
  EXPECT_FALSE(press(key('d', ui::kCtrl)));
  EXPECT_FALSE(press(key('D', ui::kShift)));
  EXPECT_FALSE(graph());
  EXPECT_TRUE(press(key('D', ui::kCtrl | ui::kShift)));
  EXPECT_TRUE(graph());
  auto g = find(root, "performance", "frame times");
  // 80 high and ending at 800, the graph fills y from 720 to 800, the bottom of the default
  // window.
  EXPECT_DOUBLE_EQ(g->rect.height, 80);
  EXPECT_DOUBLE_EQ(g->rect.bottom(), 800);
  EXPECT_TRUE(press(key('d', ui::kCtrl | ui::kShift)));
  EXPECT_FALSE(graph());
}

TEST_F(HomeShellTest, TheDesksCloseButtonSitsBesideItsColumn) {
  struct Case {
    double width;
    // Distances from the window's right and top edges. At 1920 the button's right edge is at 1920
    // - 336 = 1584, and at 1280 it is at 1280 - 16 = 1264 but lower down, at 58 and not 16.
    double fromRight, fromTop;
  } cases[] = {{1920, 336, 16}, {1280, 16, 58}};
  for (const auto& c : cases) {
    show(props(), {c.width, 900});
    auto close = find(root, "button", "Close");
    ASSERT_TRUE(close) << root.semanticDump();
    EXPECT_DOUBLE_EQ(c.width - close->rect.right(), c.fromRight) << c.width;
    EXPECT_DOUBLE_EQ(close->rect.y, c.fromTop) << c.width;
    EXPECT_DOUBLE_EQ(close->rect.width, 44);
  }
}

TEST_F(HomeShellTest, TheDragStripMovesTheWindowOnlyUnderAWindow) {
  int drags = 0;
  auto p = props();
  p.startWindowDrag = [&] { ++drags; };
  show(std::move(p));
  auto strip = find(root, "dragStrip", "");
  ASSERT_TRUE(strip);
  EXPECT_DOUBLE_EQ(strip->rect.x, 72);
  // 72 is left free on either side: the strip runs from 72 to 1208. The press at (200, 10) falls
  // inside it.
  EXPECT_DOUBLE_EQ(strip->rect.width, 1280 - 144);
  EXPECT_DOUBLE_EQ(strip->rect.height, 30);
  desk::test::pointerAt(root, ui::PointerPhase::down, {200, 10});
  desk::test::pointerAt(root, ui::PointerPhase::up, {200, 10});
  EXPECT_EQ(drags, 1);
  press(key(ui::kKeyEscape));
  EXPECT_FALSE(find(root, "dragStrip", ""));
}

// A window name with no factory must leave the stack as it was. Had it been pushed, the single
// Escape below would remove only that entry and the desk would still show at the end.
TEST_F(HomeShellTest, AWindowWithoutAPanelIsNotOpened) {
  show(props());
  desk::test::tap(root, *find(root, "tile", "Notebooks"));  // not in this shell's table
  EXPECT_FALSE(find(root, "status", "SurfaceStatusKind.empty")) << root.semanticDump();
  EXPECT_TRUE(find(root, "dashboard", "two columns"));
  EXPECT_TRUE(press(key(ui::kKeyEscape)));  // the desk was the only window
  EXPECT_EQ(window(), "");
}

TEST_F(HomeShellTest, TheDesksAvatarOpensTheConversationsInChatMode) {
  std::vector<app::AppMode> saved;
  auto p = props();
  p.saveMode = [&](app::AppMode m) { saved.push_back(m); };
  show(std::move(p));
  auto avatar = find(root, "button", "Ruvo");
  ASSERT_TRUE(avatar) << root.semanticDump();
  desk::test::tap(root, *avatar);
  EXPECT_TRUE(find(root, "conversations", "")) << root.semanticDump();
  EXPECT_FALSE(find(root, "dashboard", "two columns"));
  EXPECT_FALSE(find(root, "veil", "light"));  // no window is left over the page
  // Comparing the whole list also proves that the mode was saved once and not again while the
  // shell was redrawn.
  EXPECT_EQ(saved, std::vector<app::AppMode>{app::AppMode::chat});
}

TEST_F(HomeShellTest, BooksOpensTheCatalogueNotTheLearningSearch) {
  show(props());
  desk::test::tap(root, *find(root, "button", "Books"));
  EXPECT_EQ(window(), "catalog");
}

TEST_F(HomeShellTest, TodayWithoutAPrimaryGoalGetsGoalZeroAndOnlyTheBlockCallback) {
  app::AppState& state = hub;
  show(props(false, &state));
  desk::test::tap(root, *find(root, "tile", "Today's plan"));
  ASSERT_FALSE(built.empty());
  const PanelProps& today = built.back();
  EXPECT_EQ(today.window, "today");
  EXPECT_EQ(today.goalId, 0);
  EXPECT_TRUE(today.openBlock);
  // The callbacks are joined with or, so one that is set is enough to fail the check. These five
  // depend on a goal, and the hub has none.
  EXPECT_FALSE(today.buildPlan || today.wholePlan || today.somethingCameUp || today.lastWeek || today.closeDay);
  EXPECT_FALSE(today.open || today.signIn);

  // A mock block opens the coach even with a topic; another kind without one does nothing.
  today.openBlock("reading", 0);
  root.flush();
  EXPECT_EQ(window(), "today");
  today.openBlock("mock", 12);
  root.flush();
  EXPECT_TRUE(desk::test::shows(root, "coach"));
}

TEST_F(HomeShellTest, TodayWithAPrimaryGoalWiresItsPlan) {
  app::AppState& state = hub;
  // The primary goal is put second, so a shell that simply took the first goal would hand over 3
  // and not 7.
  state.goals = {goal(3, "A"), goal(7, "B", true)};
  show(props(false, &state));
  desk::test::tap(root, *find(root, "tile", "Today's plan"));
  // A copy, because opening the week review appends to built and may move its elements.
  const PanelProps today = built.back();
  EXPECT_EQ(today.goalId, 7);
  ASSERT_TRUE(today.buildPlan && today.lastWeek && today.closeDay);
  today.lastWeek();
  root.flush();
  EXPECT_TRUE(desk::test::shows(root, "weekReview"));
}

// Going back one step from [desk, catalog, diagnostic] would show the catalogue. Closing the
// diagnostic replaces the whole stack with the desk, which the single Escape at the end confirms.
TEST_F(HomeShellTest, ClosingTheDiagnosticLandsOnTheDesk) {
  show(props());
  desk::test::tap(root, *find(root, "button", "Books"));  // [desk, catalog]
  built.back().open("diagnostic");                        // [desk, catalog, diagnostic]
  root.flush();
  // The next line closes whichever panel was built last, so the test has to stop here if that is
  // not the diagnostic.
  ASSERT_EQ(built.back().window, "diagnostic");
  built.back().close();
  root.flush();
  EXPECT_TRUE(find(root, "dashboard", "two columns"));
  EXPECT_TRUE(press(key(ui::kKeyEscape)));  // only the desk was left
  EXPECT_EQ(window(), "");
}

// Unlike a window without a factory, this one is opened: its factory exists, but the hub has no
// primary goal to review. The veil and Close button must still be drawn, or the student would face
// a window with no button to leave it, and closing it returns to the catalogue.
TEST_F(HomeShellTest, AWindowWithoutItsSubjectKeepsItsFrameAndCloseButton) {
  app::AppState& state = hub;
  show(props(false, &state));
  desk::test::tap(root, *find(root, "button", "Books"));
  built.back().open("weekReview");  // no primary goal
  root.flush();
  EXPECT_FALSE(desk::test::shows(root, "weekReview"));
  EXPECT_TRUE(find(root, "veil", "light"));
  auto close = find(root, "button", "Close");
  ASSERT_TRUE(close) << root.semanticDump();
  desk::test::tap(root, *close);
  EXPECT_EQ(window(), "catalog");
}

TEST_F(HomeShellTest, AGuestIsWelcomedAndAStudentGreetedByName) {
  app::AppState& state = hub;
  show(props(false, &state));
  EXPECT_TRUE(find(root, "heading", "Welcome to plumo"));
  state.profileName = "Ada";  // onboarding's answer
  // Assigning the field alone tells the shell nothing; the notification and the flush after it
  // bring the new name to the heading.
  state.notifyListeners();
  root.flush();
  EXPECT_FALSE(find(root, "heading", "Welcome to plumo")) << root.semanticDump();
  state.user = bridge::UserInfoDto{"u1", "Ada Google", "google"};
  state.notifyListeners();
  root.flush();
  bool greeted = false;
  // Only the end of the heading is matched, so the greeting's opening words are free to vary.
  for (const auto& n : root.semantics()) greeted |= n.role == "heading" && n.label.find(", Ada") != std::string::npos;
  EXPECT_TRUE(greeted) << root.semanticDump();
}

TEST_F(HomeShellTest, ChatModeShowsTheConversationsAndTheirSuggestions) {
  auto p = props();
  p.loadMode = [] { return std::optional<app::AppMode>(app::AppMode::chat); };
  show(std::move(p));
  EXPECT_TRUE(find(root, "conversations", ""));
  EXPECT_FALSE(find(root, "dashboard", "two columns"));  // [desk] was emptied
  for (const char* chip : {"What's due today?", "Open my syllabus", "Practise questions"}) {
    EXPECT_TRUE(find(root, "button", chip)) << chip;
  }
  // A chip opens its window over the conversations, and Escape empties the stack again. That sets
  // up the step after it, where returning to app mode with nothing open has to bring up the desk.
  desk::test::tap(root, *find(root, "button", "My goals"));
  EXPECT_EQ(window(), "goals");
  EXPECT_TRUE(press(key(ui::kKeyEscape)));
  desk::test::tap(root, *find(root, "button", "App"));  // back to the app with no window: the desk
  EXPECT_FALSE(find(root, "conversations", ""));
  EXPECT_TRUE(find(root, "dashboard", "two columns"));
}

TEST_F(HomeShellTest, ChatModeWithTheHubShowsTheConversationsPageAndSavesItsThreadsAtDisposal) {
  auto p = props(false, &hub);
  p.loadMode = [] { return std::optional<app::AppMode>(app::AppMode::chat); };
  // The two widths stand on either side of the point where the rail appears: 719 has only a button
  // for the conversations, 720 shows the rail. The props are copied here, not moved, because the
  // second shell is built from them too.
  show(p, {719, 800});
  clock.runDue();
  root.flush();
  EXPECT_TRUE(find(root, "conversations", "")) << root.semanticDump();
  EXPECT_TRUE(find(root, "button", "Conversations"));  // no rail in a narrow window
  EXPECT_FALSE(find(root, "button", "Hide conversations"));
  EXPECT_TRUE(find(root, "button", "My goals"));  // the empty conversation offers the chips
  EXPECT_TRUE(hub.inChatMode);

  app::ChatMessage m;
  m.text = "What is osmosis?";
  m.isUser = true;
  hub.chat.push_back(m);
  hub.notifyListeners();
  root.flush();
  EXPECT_TRUE(find(root, "student bubble", ""));
  // Replacing the content disposes of the shell while the hub lives on. The clock is not moved
  // before the file is read, so a save that waited for a timer would not be found.
  root.setContent(ui::box({}));  // the shell goes: its save is on disk at once
  root.flush();
  std::ifstream in(data.path + "/chat_threads.json");
  std::string doc((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(doc.find("What is osmosis?"), std::string::npos) << doc;

  show(p, {720, 800});
  clock.runDue();
  root.flush();
  EXPECT_TRUE(find(root, "button", "Hide conversations")) << root.semanticDump();  // the rail
  EXPECT_TRUE(find(root, "thread", "What is osmosis?"));
  EXPECT_FALSE(find(root, "button", "Conversations"));
}

TEST_F(HomeShellTest, TheWakeBadgeSitsBottomLeftAndATapOpensThePreferences) {
  app::AppState& state = hub;
  // Set before the shell is built, so the badge has to appear from the current value and not only
  // on a later change.
  state.wakeWord->listening.set(true);
  show(props(false, &state), {768, 800});
  const std::string dump = root.semanticDump();
  const auto badge = dump.find("button 'Listening for \u201cHey Ruvo\u201d' 12,");
  ASSERT_NE(badge, std::string::npos) << dump;
  testing::dragAcross(root, {{40, 800 - 12 - 10}}, now);
  EXPECT_TRUE(desk::test::shows(root, "preferences")) << root.semanticDump();
}

}  // namespace
}  // namespace plumo::canvas
