// The chrome's elements on the element layer, headless: the rails' page list centring the
// current page, the toolkit's forms and its tool cycle, the selection bar's count, the dock.
#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "canvas/widgets/canvas_chrome.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

// The clock is declared first because the other two members are built from it; members are
// destroyed in reverse, so it also goes last.
struct ChromeView : ::testing::Test {
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};

  // Flushes first, so the labels and rects match the latest content. The node returned is a copy,
  // whose rect does not follow later layouts, and when two nodes share a label the first one wins.
  std::optional<ui::SemanticNode> find(const std::string& label) {
    root.flush();
    for (const auto& n : root.semantics())
      if (n.label == label) return n;
    return std::nullopt;
  }
  // Sends a press, which is a new event's phase, and a release at the node's centre. A missing
  // label ends only this helper, since ASSERT_TRUE returns from the function it stands in.
  void tap(const std::string& label) {
    auto n = find(label);
    ASSERT_TRUE(n) << label;
    ui::PointerEvent e;
    e.position = n->rect.center();
    root.dispatchPointer(e);
    e.phase = ui::PointerPhase::up;
    root.dispatchPointer(e);
    root.flush();
  }
};

TEST_F(ChromeView, OpeningThePagesPanelCentresTheCurrentRow) {
  root.resize({800, 600});
  root.setContent(canvasSideRails({.pageCount = 40, .currentPage = 35}));
  tap("Pages");
  // Time moves only when the test moves it, so whatever the opening scheduled has to be brought
  // due before the rects are read.
  clock.advance(async::Millis(300));
  root.flush();
  // Pages are counted from 0 in the inputs and from 1 in the labels: current page 35 is "Page 36".
  auto row = find("Page 36");
  auto first = find("Page 1");
  ASSERT_TRUE(row && first);
  // The panel is at most 380 high from y 0: the row's centre sits near its middle.
  EXPECT_NEAR(row->rect.center().y, 190, 30);
  // The first row above the panel's top shows that the list has really scrolled.
  EXPECT_LT(first->rect.y, 0);
  tap("Pages");
  EXPECT_FALSE(find("Page 36"));
}

TEST_F(ChromeView, ASinglePageHasNoDeleteAndLinksSayWhenThereAreNone) {
  root.resize({800, 600});
  root.setContent(canvasSideRails({.pageCount = 1, .currentPage = 0}));
  tap("Pages");
  EXPECT_TRUE(find("Page 1"));
  EXPECT_FALSE(find("Delete page"));
  tap("Links");
  EXPECT_NE(root.semanticDump().find("No links on this page yet."), std::string::npos);
}

TEST_F(ChromeView, TheTaughtPanelListsTheLatestFirstAndActsOnWhatItListed) {
  root.resize({800, 600});
  std::vector<int> opened, continued, deleted;
  // Builds the rails anew from the given sessions. The callbacks write to the vectors above by
  // reference, so those must outlive the content.
  auto show = [&](std::vector<TaughtSession> sessions) {
    SideRailInputs in;
    in.sessions = std::move(sessions);
    in.onOpenSession = [&](int i) { opened.push_back(i); };
    in.onContinueSession = [&](int i) { continued.push_back(i); };
    in.onDeleteSession = [&](int i) { deleted.push_back(i); };
    root.setContent(canvasSideRails(std::move(in)));
    root.flush();
  };
  show({});
  EXPECT_FALSE(find("Taught")) << "no sessions, no tab";
  show({{.title = "", .hour = 0, .minute = 5, .lengthSeconds = 59},
        {.title = "Fractions", .hour = 13, .minute = 40, .lengthSeconds = 125, .lecture = true, .canContinue = true}});
  tap("Taught");
  auto latest = find("Fractions"), earlier = find("Session at 12:05 am");
  ASSERT_TRUE(latest && earlier);
  EXPECT_LT(latest->rect.y, earlier->rect.y) << "the latest recorded first";
  EXPECT_NE(root.semanticDump().find("1:40 pm · 2 min · lecture"), std::string::npos);
  auto play = find("Continue session");
  ASSERT_TRUE(play);
  EXPECT_NEAR(play->rect.center().y, latest->rect.center().y, 12) << "only the one with a remote id carries on";
  tap("Continue session");
  tap("Session at 12:05 am");
  // The callbacks get the place in the vector that was passed in, not the row on the screen:
  // "Fractions" is the top row but reports 1, and the earlier session below it reports 0.
  EXPECT_EQ(continued, std::vector<int>{1});
  EXPECT_EQ(opened, std::vector<int>{0});
}

TEST_F(ChromeView, APageRowMovesByItsHandle) {
  root.resize({800, 600});
  std::vector<std::pair<int, int>> moves;
  root.setContent(canvasSideRails({.pageCount = 3, .currentPage = 0,
                                   .onReorderPage = [&](int from, int to) { moves.push_back({from, to}); }}));
  tap("Pages");
  auto first = find("Page 1"), third = find("Page 3");
  ASSERT_TRUE(first && third);
  // Drags from the first row's centre to the third's in steps of 10, as a hand would, and releases
  // at the last y reached, which lies between 6 short of the third centre and 4 past it. Only the
  // x differs between the two drags.
  auto drag = [&](double x) {
    ui::PointerEvent e;
    e.kind = ui::PointerKind::mouse;
    e.position = {x, first->rect.center().y};
    root.dispatchPointer(e);
    e.phase = ui::PointerPhase::move;
    for (double y = first->rect.center().y; y <= third->rect.center().y + 4; y += 10) {
      e.position.y = y;
      root.dispatchPointer(e);
    }
    e.phase = ui::PointerPhase::up;
    root.dispatchPointer(e);
    root.flush();
  };
  drag(first->rect.x + first->rect.width / 2);
  EXPECT_TRUE(moves.empty()) << "the row's middle is no handle";
  // 12 in from the row's left edge lands on the handle. The rects read earlier still hold, because
  // the first drag moved nothing.
  drag(first->rect.x + 12);
  // Both numbers count from 0: page 1 was dropped on page 3's place. The callback only records the
  // move, so the list itself is not reordered here.
  EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{0, 2}}));
}

TEST_F(ChromeView, ToolkitPillCyclesOnDoubleTapAndExpandsOnTap) {
  root.resize({800, 600});
  app::BrushConfig brush;
  // The toolkit gets a copy of the brush, and its callbacks change only the test's own one. Each
  // change therefore needs another show() before the elements can reflect it.
  auto show = [&] {
    ToolkitInputs in;
    in.brush = brush;
    in.screenWidth = 200;
    in.onBrushChanged = [&](app::BrushConfig b) { brush = b; };
    in.onCycleTool = [&] {
      brush.tool = brush.tool == app::BrushTool::pen      ? app::BrushTool::eraser
                   : brush.tool == app::BrushTool::eraser ? app::BrushTool::pan
                                                          : app::BrushTool::pen;
    };
    root.setContent(ui::align(ui::Alignment::topLeft(), canvasToolkit(std::move(in))));
    root.flush();
  };
  show();
  auto doubleTap = [&] {
    auto n = find("Tools · double tap to cycle");
    ASSERT_TRUE(n);
    for (int i = 0; i < 2; ++i) {
      ui::PointerEvent e;
      e.position = n->rect.center();
      root.dispatchPointer(e);
      e.phase = ui::PointerPhase::up;
      root.dispatchPointer(e);
      // Keeps the second tap close enough to the first to count as a double tap. The 400 ms after
      // the loop part this pair from the next one.
      clock.advance(async::Millis(50));
    }
    clock.advance(async::Millis(400));
    show();
  };
  for (app::BrushTool want : {app::BrushTool::eraser, app::BrushTool::pan, app::BrushTool::pen}) {
    doubleTap();
    EXPECT_EQ(brush.tool, want);
  }
  EXPECT_NE(root.semanticDump().find("pill"), std::string::npos);
  EXPECT_NE(root.semanticDump().find("disabled button"), std::string::npos);  // undo with nothing to undo
  tap("Tools · double tap to cycle");
  // The pill answers to one tap as well as to two, so the clock is taken past the double-tap time
  // before the ribbon is looked for.
  clock.advance(async::Millis(400));
  root.flush();
  EXPECT_NE(root.semanticDump().find("ribbon"), std::string::npos);
  tap("Eraser");
  // The callback has changed the brush already, but the eraser's sizes are looked for only after
  // show() has passed the new tool in.
  EXPECT_EQ(brush.tool, app::BrushTool::eraser);
  show();
  EXPECT_TRUE(find("Small") && find("Medium") && find("Large"));
  tap("Lasso");
  show();
  EXPECT_FALSE(find("Small"));  // no sizes for the lasso
}

TEST_F(ChromeView, SelectionBarCountsAndActs) {
  root.resize({800, 200});
  int copies = 0, deletes = 0, clears = 0;
  // The fields go by position: the count, then the copy, delete and clear callbacks.
  root.setContent(selectionBar({1, [&] { ++copies; }, [&] { ++deletes; }, [&] { ++clears; }}));
  root.flush();
  EXPECT_NE(root.semanticDump().find("1 selected"), std::string::npos);
  tap("Copy");
  tap("Delete");
  tap("Clear");
  EXPECT_EQ(copies + deletes + clears, 3);
}

// The slide-away dock: on a desktop its child alone; on a small touch screen its handle slides
// the toolkit away and back, animated.
struct DockView : ChromeView {

  // The dock anchored by its bottom edge at y 500, as the canvas page places it; the toolkit
  // stands in as a 200 × 100 box.
  void show(bool small) {
    root.resize({800, 600});
    ui::El tools = ui::box({.width = 200, .height = 100, .semanticRole = "box", .semanticLabel = "tools"});
    // 100 up from the bottom of a 600-high root puts the dock's lower edge at y 500, so the
    // 100-high toolkit on its own starts at 400.
    root.setContent(ui::stack(ui::StackProps{
        .children = {ui::positioned({.right = 24, .bottom = 100, .child = slideAwayDock({.child = tools, .small = small})})}}));
    root.flush();
  }
  // Where the handle's top edge is: 500 − 22 − the shown part of the toolkit.
  double handleTop() {
    // The handle's label changes with its state, so both are tried.
    auto n = find("Hide the tools");
    if (!n) n = find("Show the tools");
    EXPECT_TRUE(n);
    // NAN compares unequal to every number, so a missing handle fails the caller's check too
    // instead of passing for some position.
    return n ? n->rect.y : NAN;
  }
  void pointer(ui::PointerPhase phase, ui::Point at) {
    ui::PointerEvent e;
    e.kind = ui::PointerKind::touch;
    e.phase = phase;
    e.position = at;
    root.dispatchPointer(e);
  }
  // Lets timed work come due and then lays out again, so that rects read afterwards belong to the
  // new time. With 0 only work already due is run.
  void after(int ms) {
    clock.advance(async::Millis(ms));
    root.flush();
  }
};

TEST_F(DockView, OnADesktopTheDockIsItsChildAlone) {
  show(false);
  EXPECT_FALSE(find("Hide the tools"));
  auto tools = find("tools");
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->rect.y, 400);
}

TEST_F(DockView, ATapSlidesTheToolsAwayOver220MsAndBack) {
  show(true);
  // Fully shown: 500 − 22 − 100 = 378. The handle reaches from there to 400, so the tap at y 390
  // falls on it.
  EXPECT_EQ(handleTop(), 378);
  pointer(ui::PointerPhase::down, {744, 390});
  pointer(ui::PointerPhase::up, {744, 390});
  after(0);
  EXPECT_EQ(handleTop(), 378) << "the slide is animated, not applied at once";
  after(110);
  // Half of the 220 ms has passed, so half of the toolkit's 100 has gone: 378 + 50 = 428.
  EXPECT_NEAR(handleTop(), 428, 1);
  EXPECT_TRUE(find("Hide the tools")) << "at half way the label still says hide";
  // Brings the total to 230 ms, past the end of the slide. Only the handle is left, at 500 − 22 =
  // 478.
  after(120);
  EXPECT_EQ(handleTop(), 478);
  EXPECT_TRUE(find("Show the tools"));
  // The handle has moved, so the second tap has to follow it down into 478 to 500.
  pointer(ui::PointerPhase::down, {744, 490});
  pointer(ui::PointerPhase::up, {744, 490});
  after(220);
  EXPECT_EQ(handleTop(), 378);
}

TEST_F(DockView, ADragFollowsTheFingerAndItsReleaseSettles) {
  // The speeds are 30 in 300 ms, or 100 a second; 60 in 300 ms, or 200 a second; and 18 in 15 ms,
  // or 1200 a second. By position alone the last would stay, with 82 of 100 still shown, so it is
  // its speed that hides it.
  struct Case {
    double dragBy;
    int stepMs;  // between the drag's moves: sets the release speed
    double settledTop;
  } cases[] = {
      {30, 100, 378},  // a slow short drag goes back up
      {60, 100, 478},  // past half way it hides
      {18, 5, 478},    // a fast downward fling hides even when short
  };
  for (const auto& c : cases) {
    root.setContent(nullptr);  // a fresh dock for each case: shown at first
    root.flush();
    show(true);
    pointer(ui::PointerPhase::down, {744, 390});
    for (int i = 1; i <= 3; ++i) {
      clock.advance(async::Millis(c.stepMs));
      pointer(ui::PointerPhase::move, {744, 390 + c.dragBy * i / 3});
    }
    root.flush();
    // The toolkit's measured height (100) is a full slide: the drag is applied at once.
    EXPECT_NEAR(handleTop(), 378 + c.dragBy, 1) << c.dragBy;
    pointer(ui::PointerPhase::up, {744, 390 + c.dragBy});
    // Longer than the 220 ms of a full slide, so the toolkit has come to rest wherever the release
    // left it.
    after(250);
    EXPECT_EQ(handleTop(), c.settledTop) << c.dragBy;
  }
}

TEST_F(DockView, ClosingTheDockMidSlideLeavesNoTimer) {
  show(true);
  // Taken once the dock is up, so timers that belong to the idle screen are not counted against
  // it.
  const size_t idle = clock.pendingCount();
  pointer(ui::PointerPhase::down, {744, 390});
  pointer(ui::PointerPhase::up, {744, 390});
  // 50 of 220 ms leaves the slide under way. A timer still pending after the content goes would
  // fire for a dock that is no longer there.
  after(50);
  EXPECT_GT(clock.pendingCount(), idle);
  root.setContent(nullptr);
  root.flush();
  EXPECT_EQ(clock.pendingCount(), idle);
}

}  // namespace
}  // namespace plumo::canvas
