// The notebook screen's chrome and pages on the real state hub and store, under the window
// buttons as the app lays them: the title opens the notebook menu, nothing of the chrome lies
// under the window buttons, and after a page is added, duplicated, moved or deleted the canvas
// shows the page the pages list selects and new ink is stored on it.
#include <gtest/gtest.h>

#include "app/screens/window_buttons.h"
#include "canvas/page/engine_stroke.h"
#include "canvas/page/hub_model.h"
#include "tests/app/state/state_fixture.h"
#include "tests/canvas/drag.h"
#include "ui/input.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

using testing::findNode;
using testing::tapNode;

class NotebookPagesOnHub : public app::test::StateTest {
 protected:
  NotebookPagesOnHub() {
    openLibrary();
    show({768, 800});
  }

  void show(ui::Size size) {
    root.resize(size);
    NotebookViewProps p{notebookModelFor(state), processStrokeThroughEngine, [this] { return now; }};
    p.controls = controls;
    root.setContent(app::withWindowButtons(notebookView(std::move(p))));
    root.flush();
  }

  // Lets the page jumps run out.
  void settle() {
    clock.advance(async::Millis(400));
    root.flush();
  }

  size_t strokesHeld(bool storedOnly) {
    size_t n = 0;
    for (const auto& [page, list] : state.strokesByPage)
      for (const auto& s : list) n += !storedOnly || s->id ? 1 : 0;
    return n;
  }

  // A line across the viewport 200 below its top, right of the pages panel; waits until it is stored.
  void drawLine() {
    const size_t before = strokesHeld(false);
    testing::dragAcross(root, {{320, 256}, {420, 256}, {520, 256}}, now);
    ASSERT_EQ(strokesHeld(false), before + 1) << "the line fell on no page";
    app::test::runUntil([&] { return strokesHeld(true) == before + 1 && state.writeTracker()->idle(); });
  }

  // The page the list marks current is the hub's, the canvas shows its top, and a line drawn
  // there is stored on it, 200 below its top.
  void expectShownAndWrittenOn(int page) {
    ASSERT_EQ(state.currentPage, page);
    auto row = findNode(root, "Page " + std::to_string(page + 1), "current page");
    EXPECT_TRUE(row) << "the pages list marks page " << page + 1;
    const size_t before = rows(page).size();
    drawLine();
    ASSERT_EQ(rows(page).size(), before + 1) << "the line went to another page than " << page + 1;
    EXPECT_FLOAT_EQ(rows(page).back().points[0].y, 200);
  }

  std::optional<ui::SemanticNode> byRole(const std::string& role) {
    root.flush();
    for (const auto& n : root.semantics())
      if (n.role == role) return n;
    return std::nullopt;
  }

  bool clearOfWindowButtons(const ui::Rect& r) {
    for (const char* button : {"Minimise", "Maximise", "Close"}) {
      auto b = findNode(root, button, "button");
      if (!b) return false;
      if (r.x < b->rect.right() && b->rect.x < r.right() && r.y < b->rect.bottom() && b->rect.y < r.bottom()) return false;
    }
    return true;
  }

  ui::UiRoot root{clock};
  std::shared_ptr<NotebookControls> controls = std::make_shared<NotebookControls>();
  int64_t now = 1000;
};

TEST_F(NotebookPagesOnHub, TappingTheTitleOpensTheNotebookMenuUnderIt) {
  auto title = findNode(root, "Scratchpad", "button");
  ASSERT_TRUE(title);
  ASSERT_LT(title->rect.center().y, 28);  // under the window's drag strip
  ASSERT_TRUE(tapNode(root, "Scratchpad"));
  auto menu = byRole("notebookMenu");
  ASSERT_TRUE(menu);
  EXPECT_GE(menu->rect.y, title->rect.bottom());
  EXPECT_DOUBLE_EQ(menu->rect.x, std::max(8.0, title->rect.x));
  EXPECT_TRUE(findNode(root, "Rename", "menuItem"));
  EXPECT_TRUE(findNode(root, "Export as PDF…", "menuItem"));
}

TEST_F(NotebookPagesOnHub, TheSaveIndicatorAndTheSelectionBarLieClearOfTheWindowButtons) {
  for (ui::Size size : {ui::Size{768, 800}, ui::Size{1600, 1000}}) {
    SCOPED_TRACE(size.width);
    show(size);
    auto saved = byRole("save indicator");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(clearOfWindowButtons(saved->rect));

    drawLine();
    state.brush = app::BrushConfig{app::BrushTool::select, app::BrushSize::small, 0};
    testing::dragAcross(root, {{300, 230}, {540, 230}, {540, 280}, {300, 280}, {300, 231}}, now);
    auto bar = byRole("selection bar");
    ASSERT_TRUE(bar);
    EXPECT_TRUE(clearOfWindowButtons(bar->rect));
    ASSERT_TRUE(tapNode(root, "Clear"));
    state.brush = app::BrushConfig{};
  }
}

TEST_F(NotebookPagesOnHub, AfterEachPageChangeTheCanvasShowsAndWritesOnTheSelectedPage) {
  ASSERT_TRUE(tapNode(root, "Pages"));
  ASSERT_TRUE(tapNode(root, "Add page"));
  app::test::runUntil([&] { return state.pageCount == 2 && state.writeTracker()->idle(); });
  settle();
  expectShownAndWrittenOn(1);

  ASSERT_TRUE(tapNode(root, "Duplicate page"));  // page 1's row comes first
  app::test::runUntil([&] { return state.pageCount == 3 && state.writeTracker()->idle(); });
  settle();
  expectShownAndWrittenOn(2);

  app::test::run(state.reorderPage(2, 0));
  settle();
  expectShownAndWrittenOn(0);

  auto deleting = controls->confirmDeletePage(0);  // the page in view
  ASSERT_TRUE(tapNode(root, "Delete"));
  app::test::runUntil([&] { return deleting.done() && state.writeTracker()->idle(); });
  settle();
  expectShownAndWrittenOn(0);

  controls->scrollToPage(1);
  settle();
  auto last = controls->confirmDeletePage(1);
  ASSERT_TRUE(tapNode(root, "Delete"));
  app::test::runUntil([&] { return last.done() && state.writeTracker()->idle(); });
  settle();
  expectShownAndWrittenOn(0);
}

}  // namespace
}  // namespace plumo::canvas
