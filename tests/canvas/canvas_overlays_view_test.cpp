// The canvas page's overlays on the element layer, headless: the whiteboard's modes, geometry,
// scrolling and review label; the caption slot; the authoring indicator; the evaluation prompt
// bar; the experiment pane's texts and its late result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/async/fake_scheduler.h"
#include "canvas/experiment/experiment_pane.h"
#include "canvas/widgets/authoring_indicator.h"
#include "canvas/widgets/canvas_chrome.h"
#include "canvas/widgets/eval_prompt_bar.h"
#include "canvas/widgets/whiteboard_overlay.h"
#include "tutor/whiteboard/caption_slot.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "tests/canvas/drag.h"

namespace plumo::canvas {
namespace {

// Mounts element trees in a headless root and reads them back three ways: as semantic nodes, as
// text in the semantic dump, and as rendered pixels. A fixture test resizes the root, sets
// content, then looks up or taps nodes. A pending task moves on only when the test flushes the
// root or runs the fake clock, so each step of a load can be checked. Rules that need no tree,
// such as board geometry and the caption table, are called directly as plain functions.
struct OverlayView : ::testing::Test {
  async::FakeScheduler clock;
  // Members are destroyed in reverse order, so clock, declared first, outlives scoped and root,
  // which are both constructed from it.
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};

  std::optional<ui::SemanticNode> find(const std::string& label, const std::string& role = "") {
    return testing::findNode(root, label, role);
  }
  // Flushes first so the dump reflects content set or tasks finished just before. The match is a
  // plain substring, so callers put quotes inside the text, as in 'Board', to avoid matching a
  // longer string.
  bool shows(const std::string& text) {
    root.flush();
    return root.semanticDump().find(text) != std::string::npos;
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so later lines still
  // run. The dump in the message shows what was on screen instead.
  void tap(const std::string& label) { ASSERT_TRUE(testing::tapNode(root, label)) << label << "\n" << root.semanticDump(); }
};

// At the side panel's scale of 0.78125, 3000 units come to about 2344 pixels, far taller than the
// 900 pixel host, so the board has to scroll.
std::vector<tutor::DrawCmd> tallBoard() {
  // A filled rectangle at the board's top left and content down to 3000 units.
  return {tutor::DrawCmd_Rect{20, 20, 300, 200, "#FF2E7D77", true, 0}, tutor::DrawCmd_Line{.x2 = 10, .y2 = 3000, .color = "#000000", .sw = 1}};
}

// A null list and an empty one both count as no content. The list is passed by pointer, so tests
// keep it in a local that lives as long as the overlay is mounted.
WhiteboardInputs board(ui::Size host, const std::vector<tutor::DrawCmd>* commands) {
  WhiteboardInputs in;
  in.host = host;
  in.commands = commands;
  in.hasContent = commands && !commands->empty();
  return in;
}

TEST_F(OverlayView, NothingInLandscapePracticeWithoutContent) {
  root.resize({1600, 900});
  root.setContent(whiteboardOverlay(board({1600, 900}, nullptr)));
  EXPECT_FALSE(find("side", "whiteboard panel"));
  auto image = root.render(1);
  EXPECT_EQ(image->pixel(800, 450) >> 24, 0u);  // nothing painted at all
  EXPECT_EQ(whiteboardMode(board({900, 1600}, nullptr)), WhiteboardMode::full);  // portrait
}

// There is content here, so the collapsed flag alone separates this case from the side panel.
TEST_F(OverlayView, CollapsedShowsOnlyThePeekTab) {
  auto commands = tallBoard();
  WhiteboardInputs in = board({1600, 900}, &commands);
  in.collapsed = true;
  int revealed = 0;
  in.onReveal = [&] { ++revealed; };
  root.resize({1600, 900});
  root.setContent(whiteboardOverlay(in));
  EXPECT_TRUE(shows("'Board'"));
  EXPECT_FALSE(find("side", "whiteboard panel"));
  EXPECT_FALSE(find("Hide board"));
  tap("Show Ruvo's board");
  EXPECT_EQ(revealed, 1);
}

TEST_F(OverlayView, SidePanelWidthScaleAndPaint) {
  auto commands = tallBoard();
  root.resize({1600, 900});
  root.setContent(whiteboardOverlay(board({1600, 900}, &commands)));
  auto panel = find("side", "whiteboard panel");
  ASSERT_TRUE(panel);
  // Half of the 1600 pixel host, which puts the panel's left edge at 800 and leaves the page the
  // other half.
  EXPECT_EQ(panel->rect.width, 800);
  EXPECT_EQ(panel->rect.x, 800);
  EXPECT_TRUE(find("Hide board"));
  EXPECT_TRUE(find("", "resize strip"));
  // The view follows the bottom: the top-left rectangle is scrolled out of sight.
  auto image = root.render(1);
  EXPECT_EQ(image->pixel(400, 450) >> 24, 0u);  // the page's half stays clear
  // Scrolled to the top, the rectangle shows at (20, 20) units below the 46 px band.
  ui::PointerEvent wheel;
  // The position lies inside the panel so the wheel reaches the board, and the delta is far larger
  // than the content so the scroll ends at the very top whatever the exact height.
  wheel.phase = ui::PointerPhase::scroll;
  wheel.position = {1200, 450};
  wheel.scrollDelta = {0, -100000};
  root.dispatchPointer(wheel);
  root.flush();
  EXPECT_TRUE(find("Jump to latest"));
  image = root.render(1);
  double s = 800.0 / 1024;
  // With s = 0.78125, board point (100, 100) lands 78 pixels into the panel, at pixel (878, 124)
  // once the band is added. That is well inside the rectangle, clear of its blended edges.
  EXPECT_EQ(image->pixel(800 + static_cast<int>(100 * s), static_cast<int>(46 + 100 * s)), 0xFF2E7D77u);
  tap("Jump to latest");
  EXPECT_FALSE(find("Jump to latest"));
}

// Scroll offsets run from -m at the bottom to 0 at the top, with m the maximum scroll. A fresh
// BoardScroll follows the bottom.
TEST(WhiteboardGeometry, ScaleReserveAndScroll) {
  EXPECT_DOUBLE_EQ(800.0 / kBoardWidth, 0.78125);
  EXPECT_EQ(boardReserve(0, 0), 96);
  // The first argument is not simply added to the base of 96: 200 gives 234, not 296. The second
  // is, as 20 gives 116.
  EXPECT_EQ(boardReserve(200, 0), 234);
  EXPECT_EQ(boardReserve(0, 20), 116);
  BoardGeometry g = boardGeometry(96, 100, 900, 0.78125, 46);
  EXPECT_EQ(g.maxScroll, 0);  // content ends above the view: no scrolling
  g = boardGeometry(96, 3000, 900, 0.78125, 46);
  // The 96 pixel reserve is divided by the scale to become board units: 3000 + 48 + 122.88 =
  // 3170.88.
  EXPECT_NEAR(g.boardHeight, 3000 + 48 + 96 / 0.78125, 1e-9);
  BoardScroll scroll;
  const double m = 500;
  EXPECT_EQ(scroll.effective(m), -500);
  scroll.apply(-497, m);  // 3 pixels above the bottom: stops following, no chip yet
  EXPECT_FALSE(scroll.followLatest);
  EXPECT_FALSE(scroll.showsJump(m));
  // Five pixels above the bottom the chip appears; at three it did not, so small movements stop
  // the following without showing a button.
  scroll.apply(-495, m);
  EXPECT_TRUE(scroll.showsJump(m));
  scroll.apply(-498.5, m);  // within 2 pixels: follows again
  EXPECT_TRUE(scroll.followLatest);
  // An offset past the top is clamped to 0 when read.
  scroll.apply(50, m);
  EXPECT_EQ(scroll.effective(m), 0);
}

// The infinite line end would win any maximum and the NaN would spoil comparisons, so both must be
// left out. Of the finite commands the circle ends at 120, while the native text at 240 reaches
// lowest, 14 units below its y.
TEST(WhiteboardGeometry, ContentBottomSkipsNonFiniteValues) {
  std::vector<tutor::DrawCmd> cmds = {tutor::DrawCmd_Circle{10, 100, 20, "#000", false, 1},
                                      tutor::DrawCmd_SimpleText{0, 200, "a", "#000", 30},
                                      tutor::DrawCmd_NativeText{.y = 240, .text = "b", .color = "#000", .size = 10},
                                      tutor::DrawCmd_Line{.y1 = std::nan(""), .y2 = INFINITY, .color = "#000", .sw = 1}};
  EXPECT_DOUBLE_EQ(contentBottom(cmds), 254);
  EXPECT_EQ(contentBottom({}), 0);
}

TEST(WhiteboardGeometry, ReviewLabelInLocalTime) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer from getenv. Afterwards old serves only
  // to tell whether TZ was set at all.
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  using namespace std::chrono;
  // Despite the name this is five minutes past midnight, so hour 0 has to print as 12.
  tutor::BoardTime midnight{duration_cast<microseconds>(sys_days{2026y / 3 / 4}.time_since_epoch() + minutes(5))};
  EXPECT_EQ(reviewLabel(midnight, ""), "Taught at 12:05 am");
  // 00:05 plus 13:35 is 13:40, shown as 1:40 pm. A title follows after a dot; an empty one adds no
  // dot.
  EXPECT_EQ(reviewLabel(midnight + hours(13) + minutes(35), "Fractions"), "Taught at 1:40 pm \u00b7 Fractions");
  // The zone is process-wide, so it is put back for later tests, and removed again if it was not
  // set before.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// The whiteboard wins over the panel. A prompt silences the panel's caption, yet without a panel
// the caption goes to the page.
TEST(CaptionSlot, OneTable) {
  struct Case {
    bool showing, whiteboard, panel, prompt;
    tutor::CaptionSlot slot;
  } cases[] = {{false, false, false, false, tutor::CaptionSlot::none},
               {true, true, true, false, tutor::CaptionSlot::whiteboard},
               {true, false, true, false, tutor::CaptionSlot::panel},
               {true, false, true, true, tutor::CaptionSlot::none},
               {true, false, false, true, tutor::CaptionSlot::page}};
  for (const auto& c : cases) {
    // CaptionInputs takes the prompt before the panel, the reverse of Case, so the two columns are
    // swapped here on purpose.
    tutor::CaptionInputs in{"Let us look at this", c.showing, true, c.whiteboard, c.prompt, c.panel};
    EXPECT_EQ(tutor::captionSlot(in), c.slot);
  }
  EXPECT_EQ(tutor::captionSlot({"line", true, false, false, false, false}), tutor::CaptionSlot::none);  // not subtitles
  EXPECT_EQ(tutor::captionSlot({"", true, true, false, false, false}), tutor::CaptionSlot::none);
}

TEST_F(OverlayView, AuthoringIndicator) {
  // Page indexes count from zero, so 2 reads as p3. With no page and no specific wording the text
  // falls back to "working".
  EXPECT_EQ(authoringActivityText({"bake_script", 2}), "writing a page \u00b7 p3");
  EXPECT_EQ(authoringActivityText({"rewrite_all", std::nullopt}), "working");
  EXPECT_EQ(authoringLabel("lift_page_ink"), "reading your handwriting");
  // No server: no indicator and no space in the title strip.
  EXPECT_FALSE(authoringIndicator({}));
  root.resize({800, 100});
  TitleStripInputs strip;
  strip.notebookName = "Maths";
  root.setContent(canvasTitleStrip(strip));
  // The save indicator's x position is the measure: it stays put when the trailing slot is empty
  // and moves left once an indicator takes up room.
  auto plain = find("Saved", "save indicator");
  strip.trailing = authoringIndicator({});
  root.setContent(canvasTitleStrip(strip));
  auto same = find("Saved", "save indicator");
  ASSERT_TRUE(plain && same);
  EXPECT_EQ(plain->rect.x, same->rect.x);
  strip.trailing = authoringIndicator({.serverRunning = true, .endpoint = "http://127.0.0.1:4000/mcp"});
  root.setContent(canvasTitleStrip(strip));
  EXPECT_TRUE(find("MCP", "authoring"));
  EXPECT_LT(find("Saved", "save indicator")->rect.x, plain->rect.x);
}

TEST_F(OverlayView, EvaluationPromptBar) {
  root.resize({1000, 300});
  EvalPromptInputs in;
  in.session = true;
  in.expected = {"cat", "dog", "sun"};
  // The index is zero-based, so the caption says 2 of 3.
  in.promptIndex = 1;
  int back = 0;
  in.onBack = [&] { ++back; };
  // Next is still found and tapped below, so this fails the test if a disabled button passes the
  // tap on.
  in.onNext = [&] { FAIL() << "Next is off without strokes"; };
  EXPECT_EQ(evalCaption(in), "WRITE  \u00b7  2 of 3  \u00b7  0 strokes");
  root.setContent(evalPromptBar(in));
  EXPECT_TRUE(find("Back", "button"));
  EXPECT_TRUE(find("Skip", "button"));
  EXPECT_TRUE(find("Next", "button disabled"));
  EXPECT_TRUE(find("Finish", "button"));
  tap("Back");
  tap("Next");
  EXPECT_EQ(back, 1);

  in.promptIndex = 0;
  root.setContent(evalPromptBar(in));
  EXPECT_TRUE(find("Back", "button disabled"));

  // An index equal to the number of expected words means all are written: Back and Next disappear
  // and Finish becomes the primary button.
  in.promptIndex = 3;
  in.onFinish = []() -> async::Task<std::optional<std::string>> { co_return std::nullopt; };
  EXPECT_EQ(evalCaption(in), "All 3 written");
  root.setContent(evalPromptBar(in));
  EXPECT_FALSE(find("Back"));
  EXPECT_FALSE(find("Next"));
  EXPECT_TRUE(find("Finish", "button primary"));
  tap("Finish");
  // The finish task reports back through the scheduler, so its message appears only after due work
  // has run.
  clock.runDue();
  EXPECT_TRUE(shows("Nothing captured."));
  EXPECT_EQ(evalFinishedText("/data/eval/capture-1.json"), "Capture written to /data/eval/capture-1.json");
}

// The chip needs a text and at least one of the last two flags, and either of the first two hides
// it regardless.
TEST_F(OverlayView, YouSaidChipRule) {
  EXPECT_TRUE(showsYouSaid(false, false, "what is 3 x 4", true, false));
  EXPECT_TRUE(showsYouSaid(false, false, "what is 3 x 4", false, true));
  EXPECT_FALSE(showsYouSaid(false, false, "what is 3 x 4", false, false));
  EXPECT_FALSE(showsYouSaid(true, false, "what is 3 x 4", true, true));
  EXPECT_FALSE(showsYouSaid(false, true, "what is 3 x 4", true, true));
  EXPECT_FALSE(showsYouSaid(false, false, std::nullopt, true, true));
  root.resize({400, 200});
  root.setContent(ui::align(ui::Alignment::topLeft(), youSaidChip(app::lightPalette, "what is 3 x 4")));
  EXPECT_TRUE(find("what is 3 x 4", "you said"));
}

TEST_F(OverlayView, ExperimentPaneWithoutARunnableScript) {
  root.resize({1000, 800});
  app::ScriptOnPage script;
  script.uuid = "s-1";
  // A title of blanks counts as missing, so the pane shows "Experiment" instead.
  script.title = "   ";
  int closed = 0;
  root.setContent(experimentPane({.script = script, .onClose = [&] { ++closed; }}));
  clock.runDue();
  EXPECT_TRUE(shows("'Experiment'"));
  EXPECT_TRUE(shows(kExperimentNotOpened));
  tap("Close");
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(machineTitle(" "), "Machine");
}

TEST_F(OverlayView, ClosingThePaneWhileLoadingDropsTheLateResult) {
  root.resize({1000, 800});
  // Holding the completer lets the test choose when the load ends, before or after the pane is
  // gone.
  std::optional<async::Completer<std::optional<ExperimentRun>>> pending;
  RunnableScript slow = [&](const app::ScriptOnPage&) {
    auto [task, done] = async::makePending<std::optional<ExperimentRun>>();
    pending = std::move(done);
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    return std::move(task);
  };
  app::ScriptOnPage script;
  script.title = "Pendulum";
  root.setContent(experimentPane({.script = script, .runnable = slow}));
  root.flush();
  // The flush above must already have started the load, or there would be no completer to resolve.
  ASSERT_TRUE(pending);
  EXPECT_TRUE(find("", "progress"));
  root.setContent(ui::box({}));  // closed
  root.flush();
  pending->resolve(ExperimentRun{});
  clock.runDue();
  root.flush();
  EXPECT_FALSE(shows("Pendulum"));
  EXPECT_FALSE(shows(kExperimentDrawsOnly));

  // Kept open, the same result shows.
  root.setContent(experimentPane({.script = script, .runnable = slow}));
  root.flush();
  pending->resolve(ExperimentRun{});
  clock.runDue();
  EXPECT_TRUE(shows(kExperimentDrawsOnly));
}

}  // namespace
}  // namespace plumo::canvas
