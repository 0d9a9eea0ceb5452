// The zoom writing window on the canvas page, on the real state hub and store: where it opens,
// what it shows while covered, and the page turn after the last line.
#include <gtest/gtest.h>

#include "canvas/page/engine_stroke.h"
#include "canvas/page/hub_model.h"
#include "tests/app/state/state_fixture.h"
#include "ui/input.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

class ZoomOnHub : public app::test::StateTest {
 protected:
  ZoomOnHub() {
    openLibrary();
    root.resize({1280, 800});
    show(false);
  }

  void show(bool covered) {
    NotebookViewProps p{model, processStrokeThroughEngine, [this] { return now; }};
    p.controls = controls;
    p.covered = covered;
    root.setContent(notebookView(std::move(p)));
    root.flush();
  }
  bool shows(const std::string& label) {
    clock.runDue();
    root.flush();
    for (const auto& n : root.semantics())
      if (n.label == label || n.role == label) return true;
    return false;
  }

  ui::UiRoot root{clock};
  std::shared_ptr<NotebookModel> model = notebookModelFor(state);
  std::shared_ptr<NotebookControls> controls = std::make_shared<NotebookControls>();
  int64_t now = 1000;
};

TEST_F(ZoomOnHub, OpensBelowTheLowestInkAndHidesWhileCovered) {
  app::test::run(state.addCommittedStroke(0, app::test::penStroke({{100, 60, 1}, {200, 100, 1}})));
  controls->toggleZoomWindow();
  EXPECT_TRUE(controls->zoomOpen());
  EXPECT_EQ(controls->zoomSlice().y, 104);
  EXPECT_TRUE(shows("Close the zoom window"));
  EXPECT_TRUE(shows("zoom locator"));
  show(true);
  EXPECT_FALSE(shows("Close the zoom window"));
  EXPECT_FALSE(shows("zoom locator"));
  EXPECT_TRUE(controls->zoomOpen());  // kept for when the canvas shows again
  show(false);
  EXPECT_TRUE(shows("Close the zoom window"));
  controls->toggleZoomWindow();
  EXPECT_FALSE(shows("Close the zoom window"));
}

TEST_F(ZoomOnHub, TurningOnTheLastPageAddsOneAndFlashes) {
  controls->toggleZoomWindow();
  ASSERT_EQ(state.pageCount, 1);
  app::test::run(controls->zoomTurnPage());
  EXPECT_EQ(state.pageCount, 2);
  EXPECT_EQ(controls->zoomPage(), 1);
  EXPECT_EQ(controls->zoomSlice(), ZoomSlice{});
  EXPECT_TRUE(shows("Next page"));
  // A page that is there already is not added again.
  app::test::run(state.addPage());
  ASSERT_EQ(state.pageCount, 3);
  app::test::run(controls->zoomTurnPage());
  EXPECT_EQ(state.pageCount, 3);
  EXPECT_EQ(controls->zoomPage(), 2);
}

TEST_F(ZoomOnHub, AFailedAddMovesNothing) {
  model->appendPage = []() -> async::Task<void> { co_return; };  // the count does not rise
  controls->toggleZoomWindow();
  app::test::run(controls->zoomTurnPage());
  EXPECT_EQ(controls->zoomPage(), 0);
  EXPECT_FALSE(shows("Next page"));
}

}  // namespace
}  // namespace plumo::canvas
