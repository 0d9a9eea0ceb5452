/*
 * Checks the stack of open windows on its own, then the home shell drawn over a one-page notebook
 * held in memory. The fixture wires the notebook's model to its own pages and clock, so a drag
 * sent through the root ends as a stroke in pages unless a window takes it first. Each shell test
 * calls show before it sends input, since that gives the root its size and content.
 */
#include "velmara/shell/home_shell.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "velmara/shell/window_stack.h"
#include "app/state/app_state.h"
#include "tests/canvas/drag.h"
#include "ui/focus.h"

namespace plumo::canvas {
namespace {

// Opening the window already on top changes nothing, but one further down is pushed again: today
// over [desk, today, revise] makes four entries. goto drops the whole stack for the one window,
// and back on an empty stack leaves it empty with "none" as current.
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

struct HomeShellTest : ::testing::Test {
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};
  std::vector<app::StrokeList> pages = std::vector<app::StrokeList>(1);
  int64_t now = 0;

  // The windows given here are the starting stack, last one on top. Without a state the shell runs
  // with no hub behind it.
  void show(std::vector<std::string> windows, app::AppState* state = nullptr) {
    auto m = std::make_shared<NotebookModel>();
    m->pageCount = [] { return 1; };
    m->pageIndex = [] { return 0; };
    m->strokes = [this](int p) -> const app::StrokeList& { return pages[p]; };
    m->brush = [] { return app::BrushConfig{}; };
    m->commit = [this](int p, app::CommittedStroke s) -> async::Task<void> {
      pages[p].push_back(app::makeStroke(std::move(s)));
      co_return;
    };
    // Stands in for the stroke engine: every raw sample comes back at its own position with maxR
    // as its third value, so no point is lost or moved.
    auto echo = [](const std::vector<RawSample>& raw, double maxR, double) {
      std::vector<app::SP> out;
      for (const auto& s : raw) out.push_back({s.x, s.y, maxR});
      return out;
    };
    root.resize({768, 800});
    root.setContent(homeShell({{m, echo, [this] { return now; }}, std::move(windows), {}, state}));
    root.flush();
  }
};

TEST_F(HomeShellTest, AWindowCoversTheNotebookUntilEscapeClosesIt) {
  show({"desk"});
  EXPECT_NE(root.semanticDump().find("'desk'"), std::string::npos);
  testing::dragAcross(root, {{100, 156}, {200, 160}}, now);
  EXPECT_TRUE(pages[0].empty());  // the window takes the pointer

  ui::KeyEvent esc;
  esc.keyval = ui::kKeyEscape;
  EXPECT_TRUE(root.dispatchKey(esc));
  root.flush();
  EXPECT_EQ(root.semanticDump().find("'desk'"), std::string::npos);
  testing::dragAcross(root, {{100, 156}, {200, 160}}, now);
  EXPECT_EQ(pages[0].size(), 1u);
}

TEST_F(HomeShellTest, TheWakeBadgeSitsBottomLeftAndATapOpensThePreferences) {
  app::AppState state(clock);
  state.wakeWord->listening.set(true);
  show({"desk"}, &state);
  const std::string dump = root.semanticDump();
  const auto badge = dump.find("button 'Listening for \u201cHey Ruvo\u201d' 12,");
  ASSERT_NE(badge, std::string::npos) << dump;
  // A path of one point serves as a tap, at y = 778, 22 above the bottom edge of the 800 high
  // root.
  testing::dragAcross(root, {{40, 800 - 12 - 10}}, now);
  EXPECT_NE(root.semanticDump().find("'preferences'"), std::string::npos) << root.semanticDump();
}

}  // namespace
}  // namespace plumo::canvas
