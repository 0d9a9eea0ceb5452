/*
 * Tests the mesh view from the inside out: first the view model on its own, fed with scrolls,
 * drags and ticks, then the painter's repaint decision, then the whole view mounted in a UI root
 * on a fake clock. Loading reads assets through the PLUMO_ASSETS_DIR environment variable, which
 * is process-wide, so it is set before a load and cleared afterwards.
 */
#include "experiments/soft_mesh_view.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "ui/root.h"

namespace plumo::experiments {
namespace {

// One triangle plus a shading image: enough for the model to count as loaded, so that ticks spin
// it and the smooth look is available.
SoftMeshViewModel loadedModel() {
  SoftMeshViewModel m;
  m.loaded(machines::Mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}), buildMatcap(0xFFEDE6D3));
  return m;
}

// Only the sign of a scroll counts: 3 and 0 both divide the zoom by 1.1, and -120 multiplies it by
// 1.1 once. Forty steps either way overshoot by far, which shows the clamp to 0.5 and 5.
TEST(SoftMeshModel, WheelStepsAndZoomLimits) {
  SoftMeshViewModel m = loadedModel();
  m.onScroll(3);  // towards the user
  EXPECT_DOUBLE_EQ(m.zoom, 1 / 1.1);
  m.onScroll(-120);  // away, however far
  EXPECT_DOUBLE_EQ(m.zoom, 1 / 1.1 * 1.1);
  m.zoom = 1;
  m.onScroll(0);
  EXPECT_DOUBLE_EQ(m.zoom, 1 / 1.1);
  for (int i = 0; i < 40; ++i) m.onScroll(1);
  EXPECT_EQ(m.zoom, 0.5);
  for (int i = 0; i < 40; ++i) m.zoomBy(1.2);
  EXPECT_EQ(m.zoom, 5);
}

TEST(SoftMeshModel, APinchScalesTheZoomAtItsStart) {
  SoftMeshViewModel m = loadedModel();
  m.zoom = 1.5;
  m.onScaleStart();
  // Each scale is relative to the start of the gesture, so the result is 1.5 x 2.0 = 3.
  // Multiplying the updates together would give 12.24 before the clamp.
  for (double s : {1.2, 1.7, 2.0, 2.0}) m.onScaleUpdate(s, 0, 0, 2);
  EXPECT_DOUBLE_EQ(m.zoom, 3);
  m.onScaleUpdate(9, 0, 0, 2);
  EXPECT_EQ(m.zoom, 5);
}

TEST(SoftMeshModel, DragsOrbitOrPan) {
  SoftMeshViewModel m = loadedModel();
  m.onScaleStart();
  m.onScaleUpdate(1, 10, 20, 2);  // two fingers pan with pan mode off
  EXPECT_EQ(m.pan, (ui::Point{10, 20}));
  EXPECT_EQ(m.yaw, SoftMeshViewModel::kYaw);
  m.onScaleUpdate(1, 30, 0, 1);  // one finger orbits
  // Drags turn 0.01 radian per unit, so 30 units add 0.3.
  EXPECT_DOUBLE_EQ(m.yaw, 0.6 + 0.3);
  m.onScaleUpdate(1, 0, 5000, 1);
  EXPECT_EQ(m.pitch, 1.4);
  m.onScaleUpdate(1, 0, -9000, 1);
  EXPECT_EQ(m.pitch, -1.4);
  m.panMode = true;
  m.onScaleUpdate(1, 5, 5, 1);
  // Offsets add up across updates: (10, 20) from the two-finger drag plus (5, 5).
  EXPECT_EQ(m.pan, (ui::Point{15, 25}));
  m.resetView();
  EXPECT_EQ(m.yaw, 0.6);
  EXPECT_EQ(m.pitch, 0.25);
  EXPECT_EQ(m.zoom, 1);
  EXPECT_EQ(m.pan, (ui::Point{}));
  EXPECT_TRUE(m.panMode && m.spin && m.smooth);  // the switches stay
}

TEST(SoftMeshModel, SpinsHalfARadianASecondAndAStallTurnsAtMostASixtieth) {
  SoftMeshViewModel m = loadedModel();
  EXPECT_FALSE(m.onTick(16'000));  // the first tick only notes the time
  EXPECT_TRUE(m.onTick(36'000));
  // Ticks are in microseconds: 20 ms at 0.5 radian a second is 0.01.
  EXPECT_DOUBLE_EQ(m.yaw, 0.6 + 0.01);
  EXPECT_TRUE(m.onTick(236'000));  // a 200 ms stall
  // Uncapped, 200 ms would add 0.1 radian. The cap keeps the mesh from jumping after a stall.
  EXPECT_DOUBLE_EQ(m.yaw, 0.61 + 1.0 / 60);
  m.spin = false;
  EXPECT_FALSE(m.onTick(252'000));
  // Without a mesh, a second tick neither turns the view nor asks for a repaint.
  SoftMeshViewModel loading;
  loading.onTick(1);
  EXPECT_FALSE(loading.onTick(20'000));
  EXPECT_EQ(loading.yaw, 0.6);
}

TEST(SoftMeshModel, LookAndLabel) {
  SoftMeshViewModel m = loadedModel();
  EXPECT_EQ(m.shade(), MeshShade::matcap);
  // Wireframe wins over smooth shading, which is still on here.
  m.wireframe = true;
  EXPECT_EQ(m.shade(), MeshShade::wireframe);
  m.wireframe = false;
  m.smooth = false;
  EXPECT_EQ(m.shade(), MeshShade::flat);
  SoftMeshViewModel noImage;
  // Smooth shading needs the image; without one the look falls back to flat even with the switch
  // on.
  noImage.loaded(machines::Mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}), nullptr);
  EXPECT_EQ(noImage.shade(), MeshShade::flat);
  EXPECT_EQ(m.label(), "1 triangles \u00b7 drag to orbit \u00b7 scroll to zoom");
  m.panMode = true;
  EXPECT_EQ(m.label(), "1 triangles \u00b7 drag to orbit \u00b7 scroll to zoom");
}

TEST(SoftMeshModel, AFailedLoadShowsItsTextAndNoControls) {
  setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1);
  SoftMeshViewModel missing;
  missing.load("assets/experiments/none.obj", 0xFFEDE6D3);
  EXPECT_EQ(missing.errorText(), "Mesh load error:\ncannot read asset assets/experiments/none.obj");
  EXPECT_FALSE(missing.hasControls());
  SoftMeshViewModel outside;
  outside.load("assets/../secret.obj", 0xFFEDE6D3);
  EXPECT_TRUE(outside.errorText());
  SoftMeshViewModel skull;
  skull.load("assets/experiments/skull.obj", 0xFFEDE6D3);
  // The streamed text is evaluated only when the assertion fails, so the optional is dereferenced
  // only when it holds a value.
  ASSERT_FALSE(skull.errorText()) << *skull.errorText();
  EXPECT_EQ(skull.label(), "520 triangles \u00b7 drag to orbit \u00b7 scroll to zoom");
  EXPECT_TRUE(skull.hasControls());
  skull.failed("late");  // loading ends once
  EXPECT_FALSE(skull.errorText());
  unsetenv("PLUMO_ASSETS_DIR");
}

// Colours are left out of the comparison, so a change of base or edge alone causes no repaint,
// while yaw and shade do. The painter points at the mesh without owning it, so the mesh must
// outlive it.
TEST(SoftMeshPainter, RepaintsOnViewChangesNotOnColours) {
  machines::Mesh mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  SoftMeshPainter a{.mesh = &mesh, .base = 0xFFEDE6D3, .edge = 0xFF21314B};
  SoftMeshPainter b = a;
  b.base = 0xFFCFC7B2;
  b.edge = 0xFFECE6D8;
  EXPECT_FALSE(b.shouldRepaint(a));
  b.yaw = 0.1;
  EXPECT_TRUE(b.shouldRepaint(a));
  SoftMeshPainter c = a;
  c.shade = MeshShade::wireframe;
  EXPECT_TRUE(c.shouldRepaint(a));
}

// Mounts a view in a real UI root whose time moves only when a test advances the clock.
class MeshCard : public ::testing::Test {
 protected:
  void SetUp() override { setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1); }
  void TearDown() override {
    root.reset();
    unsetenv("PLUMO_ASSETS_DIR");
  }
  // The returned state belongs to the tree under root, so the reference is good only until root is
  // replaced or reset. The second flush brings the outcome of the load into the tree.
  SoftMeshViewState& show(const std::string& asset) {
    auto v = std::make_shared<SoftMeshView>();
    v->asset = asset;
    v->title = "Skull";
    root = std::make_unique<ui::UiRoot>(clock);
    root->resize({520, 1200});
    root->setContent(v);
    root->flush();
    clock.runDue();  // the load
    root->flush();
    return *stateOf(root->content());
  }
  // Searches depth first. A component with another kind of state is not a dead end: its children
  // are searched too.
  static SoftMeshViewState* stateOf(ui::Node* n) {
    if (auto* c = dynamic_cast<ui::ComponentNode*>(n))
      if (auto* s = dynamic_cast<SoftMeshViewState*>(c->state())) return s;
    for (auto& child : n->children)
      if (auto* s = stateOf(child.get())) return s;
    return nullptr;
  }
  bool shows(const std::string& text) { return root->semanticDump().find(text) != std::string::npos; }

  // Declared before root so that it is destroyed after it, as root is built on this clock.
  async::FakeScheduler clock;
  std::unique_ptr<ui::UiRoot> root;
};

TEST_F(MeshCard, LoadedSkullHasItsSwitchesAndSpinsOnTheTicker) {
  auto& s = show("assets/experiments/skull.obj");
  EXPECT_TRUE(shows("520 triangles"));
  for (const char* t : {"Spin", "Smooth shading (matcap)", "Wireframe", "Reset", "Drag to pan", "Zoom in", "Reset view"})
    EXPECT_TRUE(shows(t)) << t;
  const double yaw = s.model.yaw;
  clock.advance(async::Millis(500));
  // The turn is capped per tick, so its size depends on how the half second is divided; only
  // growth is checked.
  EXPECT_GT(s.model.yaw, yaw);
}

TEST_F(MeshCard, MissingAssetShowsOnlyTheError) {
  show("assets/experiments/none.obj");
  EXPECT_TRUE(shows("Mesh load error:\ncannot read asset"));
  // The match is by substring, so the absence of "Reset" rules out "Reset view" as well.
  for (const char* t : {"Spin", "Wireframe", "Reset", "Zoom in"}) EXPECT_FALSE(shows(t)) << t;
}

}  // namespace
}  // namespace plumo::experiments
