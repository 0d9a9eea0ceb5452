// The notebook's experiment pane with the real experiment view and the shipped pendulum, headless
// at the window's size: the stage keeps its full height and the control rows can be reached.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/async/fake_scheduler.h"
#include "canvas/experiment/experiment_pane.h"
#include "experiments/wren_experiment_view.h"
#include "ui/input.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

// A file that cannot be opened yields an empty vector, which open() checks for.
std::vector<uint8_t> pendulum() {
  std::ifstream in(std::string(PLUMO_ASSETS_BUILD_DIR) + "/experiments/pendulum.wbc", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct PaneLayout : ::testing::Test {
  void SetUp() override { setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1); }
  void TearDown() override { unsetenv("PLUMO_ASSETS_DIR"); }

  // Declaration order matters: the root refers to the clock, so the clock is built first and
  // destroyed last.
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};

  // Builds the pane for one window size and drives the fake clock until the experiment is showing.
  // It can be called again on the same root, which replaces the content. A failed assertion in
  // here returns from open() only, not from the test that called it.
  void open(ui::Size window) {
    std::vector<uint8_t> bytecode = pendulum();
    ASSERT_FALSE(bytecode.empty()) << "no pendulum bundle";
    ExperimentViews views;
    views.experiment = [](const ExperimentRun& run, const std::string& title, const app::MockPalette& palette) {
      auto view = std::make_shared<experiments::WrenExperimentView>();
      view->palette = palette;
      view->bytecode = run.bytecode;
      view->title = title;
      return ui::El(view);
    };
    // The bytecode is captured by copy because the content stays in the root after open() has
    // returned.
    RunnableScript runnable = [bytecode](const app::ScriptOnPage&) -> async::Task<std::optional<ExperimentRun>> {
      co_return ExperimentRun{.bytecode = bytecode, .interactive = true, .machine = std::nullopt};
    };
    app::ScriptOnPage script;
    script.title = "Pendulum";
    root.resize(window);
    root.setContent(experimentPane({.script = script, .runnable = runnable, .views = views}));
    root.flush();
    clock.runDue();  // the pane's load, then the view's
    root.flush();
    clock.advance(async::Millis(100));  // a few frames: the status banner is up
    root.flush();
  }
  // Flushes first so that the rectangles match the current layout. The nodes are copies in
  // semantic order: front() and back() are the first and last rows, and a list taken before a
  // scroll does not move with it.
  std::vector<ui::SemanticNode> withRole(const std::string& role) {
    root.flush();
    std::vector<ui::SemanticNode> out;
    for (const auto& n : root.semantics())
      if (n.role == role) out.push_back(n);
    return out;
  }
  ui::Rect pane() {
    auto panes = withRole("experiment pane");
    // With no pane the empty rectangle makes inside() false for every row, so the test fails
    // without reading a missing element.
    return panes.empty() ? ui::Rect{} : panes.front().rect;
  }
  // Whole inside the pane's card, inside its padding.
  static bool inside(const ui::Rect& row, const ui::Rect& card) {
    // For a card from 100 to 700 the row must lie between 120 and 680. The height check rejects a
    // row that was squeezed to nothing.
    return row.height > 0 && row.y >= card.y + 20 && row.bottom() <= card.bottom() - 20;
  }
  void wheel(ui::Point at, double dy) {
    ui::PointerEvent e;
    e.phase = ui::PointerPhase::scroll;
    e.position = at;
    e.scrollDelta = {0, dy};
    root.dispatchPointer(e);
    root.flush();
  }
};

TEST_F(PaneLayout, ThePendulumKeepsItsStageAndItsRowsCanBeReached) {
  // One window is short and wide, the other taller and narrower.
  for (ui::Size window : {ui::Size{1280, 720}, ui::Size{1000, 800}}) {
    SCOPED_TRACE(window.height);
    open(window);
    auto stages = withRole("stage");
    ASSERT_EQ(stages.size(), 1u) << root.semanticDump();
    const ui::Rect stage = stages.front().rect, card = pane();
    // The exact height is required because a layout short of room could shrink the stage instead
    // of letting the rows scroll.
    EXPECT_DOUBLE_EQ(stage.height, 360) << "the stage was squeezed";
    EXPECT_NE(root.semanticDump().find("Period"), std::string::npos) << "no status banner";
    auto sliders = withRole("slider");
    ASSERT_EQ(sliders.size(), 3u) << "Length, Gravity and Mass\n" << root.semanticDump();
    EXPECT_TRUE(inside(sliders.front().rect, card) && sliders.front().rect.y >= stage.bottom())
        << "the first row is not on screen";
    // A wheel turn over the experiment's drawing brings the last row into view.
    wheel({stage.x + stage.width / 2, stage.y + stage.height / 2}, 400);
    // Read again, since the earlier list still holds the positions from before the wheel turn.
    sliders = withRole("slider");
    ASSERT_EQ(sliders.size(), 3u);
    EXPECT_TRUE(inside(sliders.back().rect, pane())) << "the last row cannot be reached\n" << root.semanticDump();
  }
}

}  // namespace
}  // namespace plumo::canvas
