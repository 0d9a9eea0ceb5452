// The notebook screen's actions on the real state hub and store: deleting pages through the
// confirmation, adding and following flags, the snap hint after a snapped stroke, redo, and the
// hub's note of what lies over the canvas.
#include <gtest/gtest.h>

#include "canvas/page/engine_stroke.h"
#include "canvas/page/hub_model.h"
#include "tests/app/state/state_fixture.h"
#include "tests/canvas/drag.h"
#include "ui/focus.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

class PageLayoutOnHub : public app::test::StateTest {
 protected:
  // The library is opened before the view is built, so the first layout already has a notebook to
  // show. The clock is passed as a lambda, so a test that changes now is heard by the mounted
  // view.
  PageLayoutOnHub() {
    openLibrary();
    installStrokeErasing(state);
    root.resize({768, 800});
    NotebookViewProps p{notebookModelFor(state), processStrokeThroughEngine, [this] { return now; }};
    p.controls = controls;
    root.setContent(notebookView(std::move(p)));
    root.flush();
  }

  // Flushes first, because the semantics describe the last layout and would miss a change made
  // just before.
  std::optional<ui::SemanticNode> find(const std::string& label) {
    root.flush();
    for (const auto& n : root.semantics())
      if (n.label == label) return n;
    return std::nullopt;
  }
  void tapLabel(const std::string& label) {
    auto n = find(label);
    ASSERT_TRUE(n) << label;
    ui::PointerEvent e;
    e.position = n->rect.center();
    root.dispatchPointer(e);
    e.phase = ui::PointerPhase::up;
    root.dispatchPointer(e);
    root.flush();
  }

  ui::UiRoot root{clock};
  std::shared_ptr<NotebookControls> controls = std::make_shared<NotebookControls>();
  int64_t now = 1000;
};

TEST_F(PageLayoutOnHub, ConfirmingDeletesThePageButNeverTheLastOne) {
  app::test::run(state.addPage());
  ASSERT_EQ(state.pageCount, 2);
  // The task is kept in a variable while the dialog waits for its answer, and the tap on a button
  // is what completes it.
  auto cancelled = controls->confirmDeletePage(1);
  tapLabel("Cancel");
  EXPECT_EQ(state.pageCount, 2);

  auto confirmed = controls->confirmDeletePage(1);
  tapLabel("Delete");
  // The deletion goes through the store and ends some time after the tap, so the page count is
  // waited for and not read at once.
  app::test::runUntil([&] { return state.pageCount == 1; });

  auto only = controls->confirmDeletePage(0);
  tapLabel("Delete");
  EXPECT_TRUE(only.done());
  EXPECT_EQ(state.pageCount, 1);  // the hub keeps at least one page
}

TEST_F(PageLayoutOnHub, AnAddedFlagIsStoredOnTheCurrentPageAndCanBeFollowed) {
  app::test::run(state.addPage());
  app::test::run(state.addPage());
  // Makes page 0 current again after the additions, so the flag is stored there and following it
  // really has to move.
  app::test::run(state.loadPage(0));
  auto adding = controls->addFlag();
  tapLabel("Notebook page");
  root.flush();
  auto fields = root.nativeFields().placed();
  ASSERT_EQ(fields.size(), 2u);
  fields[0].props->controller->setText(" Last page ");
  fields[1].props->controller->setText("12");
  tapLabel("Add");
  app::test::runUntil([&] { return state.currentPageFlags().size() == 1; });
  EXPECT_EQ(state.currentPageFlags()[0].label, "Last page");
  EXPECT_EQ(state.currentPageFlags()[0].target, std::optional<std::string>("12"));

  controls->openFlag(0);  // page 12 of 3: the last page, current at once
  EXPECT_EQ(state.currentPage, 2);
  // Lets the scroll animation run out. A page is 1024 tall at a width of 768 and the gap adds 60,
  // so page 2 starts at 2 x 1084 = 2168.
  clock.advance(async::Millis(320));
  EXPECT_DOUBLE_EQ(controls->transform().m.y0, -2 * 1084);
  EXPECT_EQ(state.currentPage, 2);
}

TEST_F(PageLayoutOnHub, ASnappedStrokeOffersItsRevertUntilTapped) {
  // Every stroke snaps to a straight line of its ends.
  state.strokeHooks.snapOnPage = [](const std::vector<app::SP>& pts) -> std::optional<std::vector<app::SP>> {
    return std::vector<app::SP>{pts.front(), pts.back()};
  };
  testing::dragAcross(root, {{100, 156}, {150, 180}, {200, 156}, {250, 200}}, now);
  app::test::runUntil([&] { return find("Undo the shape snap").has_value(); });
  ASSERT_EQ(strokes().size(), 1u);
  EXPECT_EQ(strokes()[0]->points.size(), 2u);
  tapLabel("Undo the shape snap");
  // The drag had four samples and the snap kept two, so a count of four shows that the original
  // stroke came back, not merely that the snapped one was removed.
  app::test::runUntil([&] { return strokes().size() == 1 && strokes()[0]->points.size() == 4; });
  EXPECT_FALSE(find("Undo the shape snap"));
}

TEST_F(PageLayoutOnHub, ControlShiftZRedoesWhatControlZUndid) {
  testing::dragAcross(root, {{100, 156}, {200, 156}, {300, 156}}, now);
  // Waits for the id as well as the stroke, so that the undo meets a stroke whose commit has gone
  // through.
  app::test::runUntil([&] { return strokes().size() == 1 && strokes()[0]->id; });
  ui::KeyEvent k;
  k.keyval = 'z';
  k.modifiers = ui::kCtrl;
  EXPECT_TRUE(root.dispatchKey(k));
  app::test::runUntil([&] { return strokes().empty() && state.canRedo(); });
  // With Shift held the key arrives as a capital letter, so the redo has to be recognised by that
  // value too.
  k.keyval = 'Z';
  k.modifiers = ui::kCtrl | ui::kShift;
  EXPECT_TRUE(root.dispatchKey(k));
  app::test::runUntil([&] { return strokes().size() == 1; });
  EXPECT_FALSE(state.canRedo());
}

TEST_F(PageLayoutOnHub, TheTutorPanelMarksTheCanvasOverlaidAndClosingTheScreenClearsIt) {
  controls->setTutorOpen(true);
  root.flush();
  // The note to the hub is sent through the scheduler and not during the flush. Closing the screen
  // below needs no such step: the flag is already cleared after the flush.
  clock.runDue();
  EXPECT_TRUE(state.canvasOverlayActive);
  root.setContent(ui::box({}));
  root.flush();
  EXPECT_FALSE(state.canvasOverlayActive);
}

}  // namespace
}  // namespace plumo::canvas
