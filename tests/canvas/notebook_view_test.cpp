#include "canvas/page/notebook_view.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/async/fake_scheduler.h"
#include "base/async/main_context.h"
#include "app/bridge/engine_lib.h"
#include "canvas/page/engine_stroke.h"
#include "tests/canvas/drag.h"
#include "tests/canvas/engine_binding.h"
#include "ui/input.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

using app::BrushConfig;
using app::BrushSize;
using app::BrushTool;

using testing::bindEngine;

struct Notebook {
  std::vector<app::StrokeList> pages = std::vector<app::StrokeList>(2);
  BrushConfig brush{BrushTool::pen, BrushSize::medium, 0xFF0D0D0D};
  std::vector<std::pair<int, std::vector<app::SP>>> erased;
  std::vector<std::optional<PenPosition>> pen;
  std::function<void()> changed;  // the screen's listener, as the hub notifies it
  void setTool(BrushTool tool) {
    brush.tool = tool;
    if (changed) changed();
  }
  std::shared_ptr<NotebookModel> model() {
    auto m = std::make_shared<NotebookModel>();
    m->pageCount = [this] { return static_cast<int>(pages.size()); };
    m->pageIndex = [] { return 0; };
    m->strokes = [this](int p) -> const app::StrokeList& { return pages[p]; };
    m->brush = [this] { return brush; };
    m->commit = [this](int p, app::CommittedStroke s) -> async::Task<void> {
      pages[p].push_back(app::makeStroke(std::move(s)));
      co_return;
    };
    m->erase = [this](int p, std::vector<app::SP> path) { erased.emplace_back(p, std::move(path)); };
    m->penMoved = [this](std::optional<PenPosition> at) { pen.push_back(at); };
    m->listen = [this](std::function<void()> f) -> std::function<void()> {
      changed = std::move(f);
      return [this] { changed = nullptr; };
    };
    return m;
  }
};

struct NotebookViewTest : ::testing::Test {
  Notebook book;  // outlives the screen, which unsubscribes from it when it goes
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};
  std::shared_ptr<NotebookControls> controls = std::make_shared<NotebookControls>();
  int64_t now = 5000;

  void SetUp() override {
    bindEngine();
    root.resize({768, 800});
    NotebookViewProps props{book.model(), processStrokeThroughEngine, [this] { return now; }};
    props.controls = controls;
    root.setContent(notebookView(std::move(props)));
    root.flush();
  }

  void drag(std::vector<ui::Point> at) { testing::dragAcross(root, at, now); }

};

TEST_F(NotebookViewTest, ADragThroughTheEngineCommitsOneStrokeInPageUnits) {
  // The title band takes 56 pixels; the page is 768 wide, so page units are pixels.
  drag({{100, 156}, {140, 160}, {180, 170}, {220, 190}});
  ASSERT_EQ(book.pages[0].size(), 1u);
  const app::CommittedStroke& s = *book.pages[0][0];
  ASSERT_EQ(s.points.size(), 4u);
  EXPECT_DOUBLE_EQ(s.points[0].x, 100);
  EXPECT_DOUBLE_EQ(s.points[0].y, 100);
  EXPECT_DOUBLE_EQ(s.points[3].y, 134);
  // The engine hands every point the brush's largest radius: minR and maxR went out in order.
  for (const auto& p : s.points) EXPECT_NEAR(p.w, 1.04, 1e-6);
  EXPECT_EQ(s.tool, BrushTool::pen);
  EXPECT_FALSE(s.id);
  ASSERT_FALSE(book.pen.empty());
  EXPECT_FALSE(book.pen.back());  // no pen position once the drag ends

  auto img = root.render(1);
  cairo_surface_t* surf = img->get();
  cairo_surface_flush(surf);
  auto* data = cairo_image_surface_get_data(surf);
  int stride = cairo_image_surface_get_stride(surf);
  auto at = [&](int x, int y) { return *reinterpret_cast<uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF; };
  EXPECT_EQ(at(100, 156), 0x0D0D0Du);  // ink under the first sample
  EXPECT_EQ(at(400, 60), kPaperColor & 0xFFFFFF);
}

TEST_F(NotebookViewTest, EraserDragErasesInsteadOfCommitting) {
  book.brush = BrushConfig{BrushTool::eraser, BrushSize::large, 0};
  drag({{100, 156}, {300, 156}});
  EXPECT_TRUE(book.pages[0].empty());
  ASSERT_EQ(book.erased.size(), 1u);
  EXPECT_NEAR(book.erased[0].second[0].w, 31.2, 1e-5);
}

TEST_F(NotebookViewTest, DragsAboveThePageOrInTheGapOrWithThePanToolDrawNothing) {
  book.setTool(BrushTool::pan);
  drag({{100, 156}, {200, 160}});
  book.setTool(BrushTool::pen);
  drag({{100, 30}, {200, 40}});  // the title band: no page there
  drag({{100, 56 + 1024 + 10}, {200, 56 + 1024 + 20}});  // below page 0, in the gap
  EXPECT_TRUE(book.pages[0].empty());
  EXPECT_TRUE(book.pages[1].empty());
}

TEST_F(NotebookViewTest, ScrollingAndResizingKeepThePageUnderThePen) {
  ui::PointerEvent wheel;
  wheel.phase = ui::PointerPhase::scroll;
  wheel.position = {300, 300};
  wheel.scrollDelta = {0, 1084};  // one page pitch: page 1 now starts at the top of the view
  root.dispatchPointer(wheel);
  root.flush();
  root.resize({1536, 800});  // twice the width: twice the pitch, the offset follows
  root.flush();
  drag({{200, 56 + 40}, {220, 56 + 60}});
  ASSERT_EQ(book.pages[1].size(), 1u);
  EXPECT_TRUE(book.pages[0].empty());
  EXPECT_NEAR(book.pages[1][0]->points[0].x, 100, 1e-4);
  EXPECT_NEAR(book.pages[1][0]->points[0].y, 20, 1e-4);
}

TEST_F(NotebookViewTest, InkLandsUnderThePenAtAnyZoom) {
  // Zoomed to 2 and panned: a viewport point v is the content point (v + (100, 300)) / 2.
  controls->setTransform(ui::Matrix::of(2, 0, 0, 2, -100, -300));
  root.flush();
  drag({{300, 56 + 200}, {340, 56 + 220}});
  ASSERT_EQ(book.pages[0].size(), 1u);
  EXPECT_NEAR(book.pages[0][0]->points[0].x, 200, 1e-9);
  EXPECT_NEAR(book.pages[0][0]->points[0].y, 250, 1e-9);
  EXPECT_NEAR(book.pages[0][0]->points[1].x, 220, 1e-9);
  auto img = root.render(1);
  EXPECT_EQ(img->pixel(300, 256) & 0xFFFFFF, 0x0D0D0Du);  // painted where the pen went down
}

TEST_F(NotebookViewTest, WithThePanToolADragMovesTheViewInsteadOfDrawing) {
  book.setTool(BrushTool::pan);
  root.flush();
  drag({{300, 400}, {300, 380}, {300, 300}});
  EXPECT_TRUE(book.pages[0].empty());
  EXPECT_DOUBLE_EQ(controls->transform().m.y0, -100);
  book.setTool(BrushTool::pen);
  root.flush();
  drag({{100, 156}, {120, 160}});  // now page 0 at y 200 in page units
  ASSERT_EQ(book.pages[0].size(), 1u);
  EXPECT_NEAR(book.pages[0][0]->points[0].y, 200, 1e-9);
}

}  // namespace
}  // namespace plumo::canvas
