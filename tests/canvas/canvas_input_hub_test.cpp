// Lasso, keys, gestures, snapping and the debug overlay of the notebook screen on the real state
// hub and store (temporary data directory, fake clock).
#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "canvas/page/engine_stroke.h"
#include "canvas/page/hub_model.h"
#include "tests/app/state/state_fixture.h"
#include "tests/canvas/drag.h"
#include "tests/canvas/main_loop.h"
#include "ui/focus.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

// The page starts 56 below the top of a 768-wide screen at scale 1: page y = screen y − 56.
constexpr double kTop = 56;

using testing::settle;

// Runs the notebook view on the state hub and its store together. Input goes in through `root`,
// edits reach the store later, so tests wait with settle before they read rows(), and timed parts
// such as flashes and scrolling move only when `clock` is advanced.
class CanvasOnHub : public app::test::StateTest {
 protected:
  CanvasOnHub() {
    openLibrary();
    installStrokeErasing(state);
    root.resize({768, 800});
    // The view asks for its time through the lambda, so it reads the fixture's `now` at each call,
    // not the value from construction.
    NotebookViewProps p{notebookModelFor(state), processStrokeThroughEngine, [this] { return now; }};
    p.controls = controls;
    root.setContent(notebookView(std::move(p)));
    root.flush();
  }

  void drag(std::vector<ui::Point> at) { testing::dragAcross(root, at, now); }
  // Draws a level line in screen coordinates and waits until the stroke has its id, so that later
  // steps find it complete. Its first point is at x0, which the tests use to tell how far a stroke
  // has moved.
  void drawAt(double y, double x0 = 200, double x1 = 400) {
    size_t before = strokes().size();
    drag({{x0, y}, {(x0 + x1) / 2, y}, {x1, y}});
    ASSERT_TRUE(settle([&] { return strokes().size() == before + 1 && strokes().back()->id; }));
  }
  bool key(uint32_t keyval, uint32_t mods = 0, bool repeat = false) {
    ui::KeyEvent e;
    e.keyval = keyval;
    e.modifiers = mods;
    e.repeat = repeat;
    bool handled = root.dispatchKey(e);
    // Flushes after the key, so a check that follows sees its effect on the screen; the result
    // tells only whether the key was handled.
    root.flush();
    return handled;
  }
  bool shows(const std::string& text) {
    root.flush();
    return root.semanticDump().find(text) != std::string::npos;
  }
  // Goes round the rectangle and stops 1 short of the start, so the last point does not repeat the
  // first.
  void lassoAround(double x0, double y0, double x1, double y1) {
    drag({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0 + 1}});
  }

  ui::UiRoot root{clock};
  std::shared_ptr<NotebookControls> controls = std::make_shared<NotebookControls>();
  int64_t now = 1000;
};

TEST_F(CanvasOnHub, LassoMovesOneStrokeAsOneEditAndKeepsItSelected) {
  drawAt(kTop + 100);
  drawAt(kTop + 300);
  state.brush.tool = app::BrushTool::select;
  root.flush();
  lassoAround(150, kTop + 60, 450, kTop + 140);
  ASSERT_EQ(controls->selection(), std::vector<int>{0});
  EXPECT_TRUE(shows("1 selected"));
  // The selection reaches this flag through queued work, so what is due is run before the flag is
  // read; the same holds after the selection is cleared.
  clock.runDue();
  EXPECT_TRUE(state.canvasOverlayActive);

  size_t edits = state.undoStack.size();
  drag({{300, kTop + 100}, {300, kTop + 100}});  // released where it began
  EXPECT_EQ(state.undoStack.size(), edits);

  drag({{300, kTop + 100}, {350, kTop + 150}, {400, kTop + 200}});
  // Two rows were there before the move as well, so the wait also asks that the page's last stroke
  // has its id.
  ASSERT_TRUE(settle([&] { return rows().size() == 2 && strokes().size() == 2 && strokes()[1]->id; }));
  EXPECT_EQ(state.undoStack.size(), edits + 1);
  EXPECT_EQ(controls->selection(), std::vector<int>{1});  // the page's last stroke
  auto stored = rows();
  double moved = 0, kept = 0;
  // Tells the rows apart by height rather than by order: the moved stroke went from y 100 to 200,
  // inside the band, and the other stayed at 300.
  for (const auto& r : stored) (r.points[0].y > 150 && r.points[0].y < 250 ? moved : kept) = r.points[0].x;
  EXPECT_FLOAT_EQ(moved, 300);  // 200 + 100
  EXPECT_FLOAT_EQ(kept, 200);

  controls->clearSelection();
  root.flush();
  clock.runDue();
  EXPECT_FALSE(state.canvasOverlayActive);
}

TEST_F(CanvasOnHub, AStaleSelectionMovesOnlyWhatIsLeftAndSelectsJustThat) {
  drawAt(kTop + 100);
  drawAt(kTop + 120);
  state.brush.tool = app::BrushTool::select;
  root.flush();
  lassoAround(150, kTop + 60, 450, kTop + 160);
  ASSERT_EQ(controls->selection(), (std::vector<int>{0, 1}));
  app::test::run(state.undo());  // the second stroke goes
  ASSERT_EQ(strokes().size(), 1u);
  drag({{300, kTop + 100}, {300, kTop + 140}});
  // 120 lies between the old height of 100 and the new one of 140. Without that test the wait
  // could end at once on the unmoved stroke, which has an id too.
  ASSERT_TRUE(settle([&] { return strokes().size() == 1 && strokes()[0]->id && strokes()[0]->points[0].y > 120; }));
  EXPECT_EQ(controls->selection(), std::vector<int>{0});
}

TEST_F(CanvasOnHub, CopyAndDeleteThroughTheSelectionBar) {
  drawAt(kTop + 100);
  state.brush.tool = app::BrushTool::select;
  root.flush();
  lassoAround(150, kTop + 60, 450, kTop + 140);
  controls->copySelected();
  // Called again with no wait in between: there must still be two separate copies, three rows in
  // all, with the second 40 to the right of the original, at 200 + 40 = 240, and alone selected.
  controls->copySelected();
  ASSERT_TRUE(settle([&] { return rows().size() == 3; }));
  EXPECT_FLOAT_EQ(strokes()[2]->points[0].x, 240);
  EXPECT_EQ(controls->selection(), std::vector<int>{2});
  controls->deleteSelected();
  ASSERT_TRUE(settle([&] { return rows().size() == 2; }));
  EXPECT_FALSE(shows("selected"));
}

TEST_F(CanvasOnHub, KeyTable) {
  // Gives Page Down at the end of the test a page to go to; the next line goes back to the first.
  app::test::run(state.addPage());
  app::test::run(state.loadPage(0));
  struct Case {
    const char* name;
    uint32_t key, mods;
    app::BrushTool before;
    bool handled;
    app::BrushTool after;
    const char* flash;
  } cases[] = {
      {"P", 'p', 0, app::BrushTool::eraser, true, app::BrushTool::pen, "Pen"},
      {"shift B", 'B', ui::kShift, app::BrushTool::pen, true, app::BrushTool::pencil, "Pencil"},
      {"H", 'h', 0, app::BrushTool::pen, true, app::BrushTool::highlighter, "Marker"},
      {"E", 'e', 0, app::BrushTool::pen, true, app::BrushTool::eraser, "Eraser"},
      {"L", 'l', 0, app::BrushTool::pen, true, app::BrushTool::select, "Lasso"},
      {"V", 'v', 0, app::BrushTool::pen, true, app::BrushTool::pan, "Pan"},
      {"shift tab from pan", ui::kKeyIsoLeftTab, ui::kShift, app::BrushTool::pan, true, app::BrushTool::pen, "Pen"},
      {"tab from pen", ui::kKeyTab, 0, app::BrushTool::pen, true, app::BrushTool::eraser, "Eraser"},
      {"ctrl P", 'p', ui::kCtrl, app::BrushTool::eraser, false, app::BrushTool::eraser, nullptr},
      {"P on the pen", 'p', 0, app::BrushTool::pen, true, app::BrushTool::pen, nullptr},
  };
  // Each row sets its own starting tool, so the order of rows does not matter. Shift with Tab
  // steps the same way as Tab alone: from pan it goes on to the pen, where a step back would give
  // the eraser. Rows that change nothing have no flash to look for.
  for (const Case& c : cases) {
    state.brush.tool = c.before;
    clock.advance(async::Millis(1000));  // any earlier flash has gone
    root.flush();
    EXPECT_EQ(key(c.key, c.mods), c.handled) << c.name;
    EXPECT_EQ(state.brush.tool, c.after) << c.name;
    if (c.flash) {
      // The quotes belong to the dump's way of writing a label. They keep "Pen" from matching
      // "Pencil".
      EXPECT_TRUE(shows(std::string("'") + c.flash + "'")) << c.name;
      // Together with the 1 ms below this pins the flash's life to 900 ms: still there at 899,
      // gone at 900.
      clock.advance(async::Millis(899));
      EXPECT_TRUE(shows(std::string("'") + c.flash + "'")) << c.name;
      clock.advance(async::Millis(1));
      EXPECT_FALSE(shows(std::string("'") + c.flash + "'")) << c.name;
    }
  }
  // With Control the arrows stand back; Page Down still turns the page.
  EXPECT_FALSE(key(0xff54, ui::kCtrl));
  EXPECT_TRUE(key(0xff56, ui::kCtrl));
  // Page Down is handled at once but the page changes later, so time is moved on before the new
  // page is waited for.
  clock.advance(async::Millis(2000));
  ASSERT_TRUE(settle([&] { return state.currentPage == 1; }));
}

TEST_F(CanvasOnHub, ControlShiftZRedoesAndAHeldControlZUndoesOnce) {
  drawAt(kTop + 100);
  drawAt(kTop + 200);
  drawAt(kTop + 300);
  EXPECT_TRUE(key('z', ui::kCtrl));
  // Repeats of a held key come back unhandled. Three strokes were drawn and one undo leaves two;
  // had each repeat counted, none would be left.
  EXPECT_FALSE(key('z', ui::kCtrl, true));
  EXPECT_FALSE(key('z', ui::kCtrl, true));
  // The undo has ended once its inverse is on the redo stack; the row's delete lands before that.
  ASSERT_TRUE(settle([&] { return rows().size() == 2 && state.canRedo(); }));
  EXPECT_EQ(strokes().size(), 2u);
  // With Shift held the key arrives as a capital Z.
  EXPECT_TRUE(key('Z', ui::kCtrl | ui::kShift));
  ASSERT_TRUE(settle([&] { return rows().size() == 3; }));
  EXPECT_EQ(strokes().size(), 3u);
}

TEST_F(CanvasOnHub, AHeldPageDownMakesOneJump) {
  for (int i = 0; i < 3; ++i) app::test::run(state.addPage());
  app::test::run(state.loadPage(0));
  EXPECT_TRUE(key(0xff56));
  key(0xff56, 0, true);
  key(0xff56, 0, true);
  // There are pages beyond 1, so if the two repeats had counted, the view would end further on.
  // The second wait below catches a jump that comes late.
  clock.advance(async::Millis(2000));
  root.flush();
  ASSERT_TRUE(settle([&] { return state.currentPage != 0; }));
  clock.advance(async::Millis(2000));
  EXPECT_EQ(state.currentPage, 1);
}

TEST_F(CanvasOnHub, EscapeClosesOneThingAtATimeAndThenFallsThrough) {
  drawAt(kTop + 100);
  state.brush.tool = app::BrushTool::select;
  root.flush();
  lassoAround(150, kTop + 60, 450, kTop + 140);
  controls->setTutorOpen(true);
  state.whiteboardVisible = true;
  state.whiteboardCollapsed = false;
  ASSERT_TRUE(state.canvasEscape);
  // Each call closes just one layer, from the top: the whiteboard collapses, then hides, then the
  // tutor closes, then the selection clears. False comes only when nothing is left, which lets
  // Escape fall through to whatever else handles it.
  EXPECT_TRUE(state.canvasEscape());
  EXPECT_TRUE(state.whiteboardCollapsed);
  EXPECT_TRUE(state.canvasEscape());
  EXPECT_FALSE(state.whiteboardVisible);
  EXPECT_TRUE(state.canvasEscape());
  EXPECT_FALSE(controls->tutorOpen());
  EXPECT_TRUE(state.canvasEscape());
  EXPECT_TRUE(controls->selection().empty());
  EXPECT_FALSE(state.canvasEscape());
  // Replacing the content takes the notebook view down, and the function it lent to the state must
  // go with it.
  root.setContent(ui::box({}));
  root.flush();
  EXPECT_FALSE(state.canvasEscape);  // a closed canvas lends nothing
}

TEST_F(CanvasOnHub, PenPositionFollowsTheDrawingWithoutNotifying) {
  std::vector<std::optional<app::PenPoint>> seen;
  int notified = 0;
  // The listeners write to this body's locals: they go before the locals do, not at the fixture's tear-down.
  struct Unlisten {
    app::AppState& state;
    int pen, all;
    ~Unlisten() {
      state.penPosition.removeListener(pen);
      state.removeListener(all);
    }
  } unlisten{state, state.penPosition.addListener([&] { seen.push_back(state.penPosition.value()); }),
             state.addListener([&] { ++notified; })};
  ui::PointerEvent e;
  e.position = {384, kTop + 512};
  root.dispatchPointer(e);
  e.phase = ui::PointerPhase::move;
  e.position = {192, kTop + 256};
  root.dispatchPointer(e);
  ASSERT_TRUE(state.penPosition.value());
  // The position is a fraction of the page: 192 / 768 = 0.25 across and 256 / 1024 = 0.25 down,
  // with the 56 above the page taken off first.
  EXPECT_DOUBLE_EQ(state.penPosition.value()->x, 0.25);
  EXPECT_DOUBLE_EQ(state.penPosition.value()->y, 0.25);
  EXPECT_EQ(notified, 0);
  e.phase = ui::PointerPhase::up;
  root.dispatchPointer(e);
  EXPECT_FALSE(state.penPosition.value());
  // One each for the press, the move and the release, which clears the value.
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(CanvasOnHub, AnAuthoringWriteScrollsToItsPageOnce) {
  for (int i = 0; i < 4; ++i) app::test::run(state.addPage());
  app::test::run(state.loadPage(0));
  state.authoringActivity = app::AuthoringActivity{"place_script", 4};
  // The field was set directly, so the view hears of it only through this call.
  state.notifyListeners();
  clock.advance(async::Millis(2000));
  ASSERT_TRUE(settle([&] { return state.currentPage == 4; }));
  app::test::run(state.loadPage(1));
  // Moves the view to page 1 as well as the state, so that following the old activity again would
  // show as a jump back to page 4.
  controls->scrollToPage(1);
  clock.advance(async::Millis(2000));
  state.notifyListeners();  // the same activity again: not followed twice
  clock.advance(async::Millis(2000));
  root.flush();
  EXPECT_EQ(state.currentPage, 1);
}

TEST_F(CanvasOnHub, ABarrelButtonSwitchesToTheEraserWhileHeld) {
  std::vector<std::string> flashes;
  ui::PointerEvent e;
  e.kind = ui::PointerKind::pen;
  e.position = {300, kTop + 400};
  e.stylusButtons = ui::kBarrelButton;
  root.dispatchPointer(e);
  EXPECT_EQ(state.brush.tool, app::BrushTool::eraser);
  EXPECT_TRUE(shows("'Eraser'"));
  // The event still carries the barrel bit here: lifting the pen is enough to bring the former
  // tool back.
  e.phase = ui::PointerPhase::up;
  root.dispatchPointer(e);
  EXPECT_EQ(state.brush.tool, app::BrushTool::pen);
  EXPECT_TRUE(shows("'Pen'"));
}

TEST_F(CanvasOnHub, TwoFingerTapUndoesAndASlowOneDoesNothing) {
  drawAt(kTop + 100);
  // Both fingers go down before the clock moves and come up after it, so holdMs is the length of
  // the whole touch.
  auto tap = [&](int holdMs) {
    for (int id : {1, 2}) {
      ui::PointerEvent e;
      e.kind = ui::PointerKind::touch;
      e.pointer = id;
      e.position = {300.0 + id * 40, kTop + 500};
      root.dispatchPointer(e);
    }
    clock.advance(async::Millis(holdMs));
    for (int id : {1, 2}) {
      ui::PointerEvent e;
      e.kind = ui::PointerKind::touch;
      e.pointer = id;
      e.phase = ui::PointerPhase::up;
      e.position = {300.0 + id * 40, kTop + 500};
      root.dispatchPointer(e);
    }
    root.flush();
  };
  // 450 ms is too long for a tap, so the stroke has to stay.
  tap(450);
  EXPECT_EQ(strokes().size(), 1u);
  tap(100);
  // The flash is a status; the toolkit's own Undo button is a button.
  EXPECT_FALSE(shows("status 'Undo'")) << "the flash waits for the stored row to go";
  ASSERT_TRUE(settle([&] {
    root.flush();
    return rows().empty() && shows("status 'Undo'");
  }));
  // Outlasts the 900 ms of the "Undo" flash, so the check below sees only the new one.
  clock.advance(async::Millis(1000));
  tap(100);
  EXPECT_TRUE(shows("status 'Nothing to undo'"));
}

TEST_F(CanvasOnHub, ARoughBoxIsStoredAsThirtyThreePointsAndTheHintRestoresIt) {
  // Has to come before the stroke: this is what turns on the snapping that the rest of the test
  // relies on.
  installShapeSnapping(state);
  std::vector<ui::Point> box;
  // The first corner stands again at the end, so that corners[side + 1] exists for the last side
  // too.
  const ui::Point corners[] = {{200, 200}, {500, 200}, {500, 400}, {200, 400}, {200, 200}};
  for (int side = 0; side < 4; ++side)
    for (int j = 0; j < 10; ++j) {
      // The wobble runs −1, 0, 1 along both axes, which makes the sides rough yet still plainly a
      // box.
      double f = j / 10.0, wobble = (j % 3) - 1.0;
      box.push_back({corners[side].x + f * (corners[side + 1].x - corners[side].x) + wobble,
                     kTop + corners[side].y + f * (corners[side + 1].y - corners[side].y) + wobble});
    }
  // Closes the box 2 below its start. That makes 4 × 10 + 1 = 41 points drawn, against 33 for the
  // snapped shape, so the count alone tells which of the two is stored.
  box.push_back({200, kTop + 202});
  drag(box);
  ASSERT_TRUE(settle([&] { return strokes().size() == 1 && strokes()[0]->id; }));
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].points.size(), 33u);
  ASSERT_TRUE(settle([&] { return shows("Undo the shape snap"); }));
  // The list is taken once before the tap, and the loop stops after it, since the tap itself may
  // change what is on the screen.
  auto hint = root.semantics();
  for (const auto& n : hint) {
    if (n.label != "Undo the shape snap") continue;
    ui::PointerEvent e;
    e.position = n.rect.center();
    root.dispatchPointer(e);
    e.phase = ui::PointerPhase::up;
    root.dispatchPointer(e);
    break;
  }
  // One read of the file per look: between the revert's delete and its insert the page is empty.
  ASSERT_TRUE(settle([&] {
    auto stored = rows();
    return stored.size() == 1 && stored[0].points.size() > 33;
  }));
  EXPECT_EQ(rows()[0].points.size(), box.size());
}

TEST_F(CanvasOnHub, TheDebugOverlayShowsStoredRowsBelowTheLasso) {
  bridge::RecognitionDto read, blank;
  read.x = 100, read.y = 100, read.width = 200, read.height = 40, read.text = "x + 1", read.kind = 0;
  blank.x = 100, blank.y = 300, blank.width = 200, blank.height = 40, blank.text = "  ", blank.kind = 0;
  state.recognisedRowsByPage[0] = {read, blank};
  state.recognitionModelByPage[0] = "latin";
  state.recognitionDebug = true;
  // The fields above are written directly, so the view has to be told before the flush can draw
  // them.
  state.notifyListeners();
  root.flush();
  auto image = root.render(1);
  // The row's outline, 1.2 wide at its left edge x = 100 (page y 120 → screen 176).
  uint32_t edge = image->pixel(100, static_cast<int>(kTop + 120));
  // The shifts take green from bits 8 to 15 and red from bits 16 to 23. The margin of 40 rules out
  // white and grey, where the two are about equal.
  EXPECT_GT(((edge >> 8) & 0xFF), ((edge >> 16) & 0xFF) + 40) << std::hex << edge;  // teal: green over red
  // 10 to the left of the outline at the same height, so it shows the page as it looks without the
  // overlay.
  uint32_t paper = image->pixel(90, static_cast<int>(kTop + 120));
  EXPECT_NE(edge, paper);
}

}  // namespace
}  // namespace plumo::canvas
