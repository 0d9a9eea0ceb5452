/*
 * Mounts WrenExperimentView in a real UiRoot driven by a fake clock and checks both its state
 * object and the text in the semantic dump. The show helpers build the tree, run the posted load
 * and flush again, so a test starts with the load finished or its error on display. From there the
 * tests call the state's handlers directly, for dragging, zooming, setting controls and pointer
 * events, and look at what the view and its engine hold afterwards.
 */
#include "experiments/wren_experiment_view.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "tests/canvas/golden.h"
#include "tests/experiments/experiment_bundles.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::experiments::test {
namespace {

using nlohmann::ordered_json;

class View : public ::testing::Test {
 protected:
  void SetUp() override { setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1); }
  void TearDown() override {
    root.reset();
    unsetenv("PLUMO_ASSETS_DIR");
  }

  // Gives back the state living inside the tree, so the reference holds only until root is
  // replaced, as by a second show(). An empty title becomes "Test", which the snapshot test relies
  // on.
  WrenExperimentViewState& show(std::shared_ptr<WrenExperimentView> view) {
    view->title = view->title.empty() ? "Test" : view->title;
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize({520, 760});
    // The first flush mounts the view, which posts its load to the clock; the second brings the
    // outcome of the load into the tree.
    root->setContent(view);
    root->flush();
    clock.runDue();  // the load
    root->flush();
    return *stateOf(root->content());
  }
  WrenExperimentViewState& show(const std::string& asset) {
    auto v = std::make_shared<WrenExperimentView>();
    v->assetPath = asset;
    return show(v);
  }
  WrenExperimentViewState& showSim(const SimSpec& spec) {
    auto v = std::make_shared<WrenExperimentView>();
    v->bytecode = simBundle(spec);
    return show(v);
  }
  // Searches depth first and tests a component's own state before its children. Components with
  // another kind of state are passed through, so the view may sit at any depth.
  static WrenExperimentViewState* stateOf(ui::Node* n) {
    if (!n) return nullptr;
    if (auto* c = dynamic_cast<ui::ComponentNode*>(n))
      if (auto* s = dynamic_cast<WrenExperimentViewState*>(c->state())) return s;
    for (auto& child : n->children)
      if (auto* s = stateOf(child.get())) return s;
    return nullptr;
  }
  // A plain substring search through the whole dump, so a short text also matches inside a longer
  // one.
  bool shows(const std::string& text) { return root->semanticDump().find(text) != std::string::npos; }
  // The scale stays at 1, so the gesture turns the camera without zooming.
  void drag(WrenExperimentViewState& s, double dx) {
    s.onScaleStart();
    s.onScaleUpdate({.focal = {dx, 0}, .scale = 1, .focalDelta = {dx, 0}});
  }

  // Declared before root, which is built on it, so that it is destroyed after it.
  async::FakeScheduler clock;
  std::unique_ptr<ui::UiRoot> root;
};

TEST_F(View, CameraExperimentTurnsByDragAndStopsAtItsLimit) {
  auto& s = show("assets/experiments/camera.wbc");
  ASSERT_FALSE(s.error) << *s.error;
  EXPECT_TRUE(s.hasCamera);
  EXPECT_EQ(s.yaw, 45);
  EXPECT_EQ(s.yawMax, 90);
  EXPECT_TRUE(shows("Drag to orbit · scroll to zoom"));
  EXPECT_TRUE(shows("Zoom in"));
  EXPECT_FALSE(shows("'Yaw'"));
  // A drag turns 0.4 degrees per unit: 100 units take the yaw from 45 to 85. The next 100 would
  // give 125 and are cut to the limit of 90.
  drag(s, 100);
  EXPECT_EQ(s.yaw, 85);
  drag(s, 100);
  EXPECT_EQ(s.yaw, 90);
  s.onScroll(-1);
  EXPECT_NEAR(s.zoom, 1.1, 1e-12);
  s.resetView();
  EXPECT_EQ(s.yaw, 45);
  EXPECT_EQ(s.zoom, 1);
}

TEST_F(View, ZoomStaysWithinItsLimits) {
  auto& s = show("assets/experiments/camera.wbc");
  // 1.2 to the eighth power is 4.2998, still under the upper limit of 5; a ninth step would give
  // 5.16 and is cut to 5.
  for (int i = 0; i < 8; ++i) s.zoomBy(1.2);
  EXPECT_NEAR(s.zoom, 4.29981696, 1e-6);
  s.zoomBy(1.2);
  EXPECT_EQ(s.zoom, 5);
  // The factor is 1/1.2, so 0.6 lands on the lower limit of 0.5 and the step after it, 0.417, is
  // held there.
  s.zoom = 0.6;
  s.zoomBy(0.8333333333333334);
  EXPECT_EQ(s.zoom, 0.5);
  s.zoomBy(0.8333333333333334);
  EXPECT_EQ(s.zoom, 0.5);
}

TEST_F(View, TicksPassControlValuesAndTheCameraToTheScript) {
  auto& s = show("assets/experiments/camera.wbc");
  ASSERT_TRUE(s.ticker && s.ticker->active());
  drag(s, 50);  // yaw 65
  clock.advance(async::Millis(16));
  clock.advance(async::Millis(16));
  // The angle set by dragging reaches the script as an ordinary control value under its key.
  EXPECT_EQ(std::get<double>(s.values["cameraYaw"]), 65);
  ASSERT_EQ(s.drawing.size(), 2u);
  EXPECT_EQ(s.engine.errorText(), "");
}

TEST_F(View, AFailedLoadShowsTheErrorWithoutRowsOrReset) {
  auto& s = showSim({.defineSim = false});
  ASSERT_TRUE(s.error);
  EXPECT_TRUE(shows("Wren VM error:\nexperiment defines no top-level `sim`"));
  EXPECT_FALSE(shows("Reset"));
  EXPECT_FALSE(s.ticker);
  // A view with neither an asset path nor bytecode must fail visibly too. Showing it replaces
  // root, so `s` must not be used after this.
  auto none = std::make_shared<WrenExperimentView>();
  auto& t = show(none);
  EXPECT_TRUE(t.error);
  EXPECT_TRUE(shows("Wren VM error:"));
}

TEST_F(View, SnapshotReadsTheSettings) {
  auto& s = showSim({.controls = ordered_json::parse(R"([
      {"key": "d", "label": "Distance", "min": 0, "max": 10, "unit": "m"},
      {"kind": "toggle", "key": "t", "label": "Air"},
      {"kind": "choice", "key": "c", "label": "Shape", "options": ["ball", "cube"]}])")});
  ASSERT_FALSE(s.error) << *s.error;
  EXPECT_TRUE(shows("Reset"));
  EXPECT_TRUE(shows("'Distance'") || shows("Distance"));
  s.setControl("d", 2.5);
  s.setControl("t", true);
  // The choice is never set, so its reading is the default, the first option.
  auto snap = s.snapshot();
  ASSERT_EQ(snap.settings.size(), 3u);
  EXPECT_EQ(snap.title, "Test");
  EXPECT_EQ(snap.settings[0].reading(), "2.50 m");
  EXPECT_EQ(snap.settings[0].range(), "0-10");
  EXPECT_EQ(snap.settings[1].reading(), "on");
  EXPECT_EQ(snap.settings[1].range(), "");
  EXPECT_EQ(snap.settings[2].reading(), "ball");
  EXPECT_EQ(snap.settings[2].range(), "ball / cube");
}

TEST_F(View, AReleaseOutsideTheDrawingEndsTheDragSilently) {
  auto& s = showSim({.pointer = true, .statusEchoesCalls = true});
  *s.area = {400, 360};
  EXPECT_TRUE(s.simOwnsDrag());
  s.pointerDown({100, 100});
  s.pointerMove({120, 110});
  // The point lies outside the 400 by 360 area. The drag ends in the view, but the script gets no
  // event for it, so its log stops at the move.
  s.pointerUp({900, 900});
  EXPECT_FALSE(s.simDragging);
  EXPECT_EQ(s.engine.readStatus()->message, "[0, 100, 100]|[1, 120, 110]");
}

// show() is not used here because it would run the load at once. The view has to be replaced while
// its load is still waiting on the clock.
TEST_F(View, AViewRemovedBeforeItsLoadLoadsNothing) {
  auto v = std::make_shared<WrenExperimentView>();
  v->assetPath = "assets/experiments/camera.wbc";
  root = std::make_unique<ui::UiRoot>(clock);
  root->resize({520, 760});
  root->setContent(v);
  root->flush();
  root->setContent(ui::box({}));
  root->flush();
  clock.advance(async::Millis(100));  // the posted load and any ticks
  root->flush();
  EXPECT_FALSE(shows("Reset"));
}

TEST_F(View, PaintsTheDrawingOnItsStage) {
  auto v = std::make_shared<WrenExperimentView>();
  v->assetPath = "assets/experiments/pointer.wbc";
  v->title = "Ball";
  show(v);
  auto image = root->render();
  // The comparison answers with a text, empty on a match, so a difference is printed with the
  // failure.
  EXPECT_EQ(canvas::testing::compareWithGolden(image->get(), "experiment_pointer"), "");
}

}  // namespace
}  // namespace plumo::experiments::test
