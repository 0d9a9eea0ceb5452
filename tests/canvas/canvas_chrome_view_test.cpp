// The chrome's elements on the element layer, headless: the rails' page list centring the
// current page, the toolkit's forms and its tool cycle, the selection bar's count.
#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "canvas/widgets/canvas_chrome.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

struct ChromeView : ::testing::Test {
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};

  std::optional<ui::SemanticNode> find(const std::string& label) {
    root.flush();
    for (const auto& n : root.semantics())
      if (n.label == label) return n;
    return std::nullopt;
  }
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
  clock.advance(async::Millis(300));
  root.flush();
  auto row = find("Page 36");
  auto first = find("Page 1");
  ASSERT_TRUE(row && first);
  // The panel is at most 380 high from y 0: the row's centre sits near its middle.
  EXPECT_NEAR(row->rect.center().y, 190, 30);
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

TEST_F(ChromeView, ToolkitPillCyclesOnDoubleTapAndExpandsOnTap) {
  root.resize({800, 600});
  app::BrushConfig brush;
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
  clock.advance(async::Millis(400));
  root.flush();
  EXPECT_NE(root.semanticDump().find("ribbon"), std::string::npos);
  tap("Eraser");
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
  root.setContent(selectionBar({1, [&] { ++copies; }, [&] { ++deletes; }, [&] { ++clears; }}));
  root.flush();
  EXPECT_NE(root.semanticDump().find("1 selected"), std::string::npos);
  tap("Copy");
  tap("Delete");
  tap("Clear");
  EXPECT_EQ(copies + deletes + clears, 3);
}

}  // namespace
}  // namespace plumo::canvas
