// The notebook surface on the real state hub: a drag stores exactly one stroke row, an erase
// across it is one undo step, and Ctrl+Z brings the stroke back.
#include <gtest/gtest.h>

#include "canvas/page/engine_stroke.h"
#include "canvas/page/hub_model.h"
#include "tests/app/state/state_fixture.h"
#include "ui/focus.h"
#include "tests/canvas/drag.h"
#include "ui/input.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

class NotebookOnHub : public app::test::StateTest {
 protected:
  NotebookOnHub() {
    openLibrary();
    installStrokeErasing(state);
    root.resize({768, 800});
    root.setContent(notebookView({notebookModelFor(state), processStrokeThroughEngine, [this] { return now; }}));
    root.flush();
  }

  void drag(std::vector<ui::Point> at) { testing::dragAcross(root, at, now); }

  ui::UiRoot root{clock};
  int64_t now = 1000;
};

TEST_F(NotebookOnHub, DrawEraseAndUndo) {
  drag({{100, 156}, {200, 156}, {300, 156}, {400, 156}, {500, 156}});
  app::test::runUntil([&] { return strokes().size() == 1 && strokes()[0]->id; });
  auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(stored[0].points.size(), 5u);
  EXPECT_FLOAT_EQ(stored[0].points[2].x, 300);
  EXPECT_FLOAT_EQ(stored[0].points[2].y, 100);

  state.brush = app::BrushConfig{app::BrushTool::eraser, app::BrushSize::small, 0};
  drag({{300, 120}, {300, 190}});
  app::test::runUntil([&] { return strokes().size() == 2 && strokes()[0]->id && strokes()[1]->id; });
  EXPECT_EQ(state.undoStack.size(), 2u);  // the stroke, then the erase as one edit
  EXPECT_EQ(rows().size(), 2u);

  ui::KeyEvent ctrlZ;
  ctrlZ.keyval = 'z';
  ctrlZ.modifiers = ui::kCtrl;
  EXPECT_TRUE(root.dispatchKey(ctrlZ));
  // The file is no event of the main loop: wait for the undo's writes, then read it.
  app::test::runUntil([&] { return strokes().size() == 1 && state.writeTracker()->idle(); });
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(strokes()[0]->points.size(), 5u);
  EXPECT_EQ(state.undoStack.size(), 1u);
}

}  // namespace
}  // namespace plumo::canvas
