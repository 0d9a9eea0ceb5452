/*
 * Checks how parts become draw commands: placing them through their parents, projecting, shading,
 * ordering and picking. renderMachine() returns filled triangles first, then the overlay, then the
 * labels, and the tests count those commands or read their colours. Expected values assume the
 * default camera unless a test sets its own.
 */
#include "machines/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "machines/machine_reader.h"

namespace plumo::machines {
namespace {

using tutor::DrawCmd_Line;
using tutor::DrawCmd_NativeText;
using tutor::DrawCmd_Polygon;

Part unitBox(std::string name = "b") {
  Part p;
  p.name = std::move(name);
  p.mesh = box(1, 1, 1);
  return p;
}

// Counts triangles by their exact colour text. EXPECT is used and not ASSERT because gtest allows
// ASSERT only in functions returning void; hence the second test of p.
std::map<std::string, int> colourCounts(const std::vector<DrawCmd>& cmds) {
  std::map<std::string, int> out;
  for (const auto& c : cmds) {
    auto* p = std::get_if<DrawCmd_Polygon>(&c);
    EXPECT_TRUE(p && p->filled);
    if (p) ++out[p->color];
  }
  return out;
}

TEST(Scene, DefaultBoxDrawsThreeShadedFaces) {
  auto cmds = renderMachine({unitBox()});
  EXPECT_EQ(cmds.size(), 6u);
  // The three visible faces have two triangles each, at 1, 0.84 and 0.68 of the base colour: red
  // goes 150, 126, 102.
  EXPECT_EQ(colourCounts(cmds), (std::map<std::string, int>{{"rgba(150,160,180,1.00)", 2},
                                                             {"rgba(126,134,151,1.00)", 2},
                                                             {"rgba(102,109,122,1.00)", 2}}));
  auto lit = renderMachine({unitBox()}, {.highlight = "b"});
  // The highlight moves each channel 45 percent of the way to 255: 150 + 0.45 times 105 is 197.
  EXPECT_EQ(colourCounts(lit).count("rgba(197,203,214,1.00)"), 1u);
}

TEST(Scene, Projection) {
  Projected p = IsoCamera{}.project({1, 0, 0});
  // The figures are those of a 45 degree turn and a 30 degree pitch: cos 45, then sin 45 times sin
  // 30, then minus sin 45 times cos 30.
  EXPECT_NEAR(p.x, 0.70711, 1e-5);
  EXPECT_NEAR(p.y, 0.35355, 1e-5);
  EXPECT_NEAR(p.depth, -0.61237, 1e-5);
}

TEST(Scene, OrbitCameraFramesTheMachine) {
  // Height comes before width in the arguments, so 380 and 600 put the origin at (300, 190).
  IsoCamera c = orbitCamera({unitBox()}, {}, IsoCamera{}.yaw, IsoCamera{}.pitch, 380, 600, 1);
  EXPECT_NEAR(c.scale, 267.198, 1e-3);
  EXPECT_NEAR(c.originX, 300, 1e-9);
  EXPECT_NEAR(c.originY, 190, 1e-9);
  IsoCamera empty = orbitCamera({}, {40, 40}, 0, 0, 380, 600, 2);
  // With no parts there is no extent to fit, so the scale is 1 whatever the zoom.
  EXPECT_EQ(empty.scale, 1);
  EXPECT_EQ(empty.originX, 300);
}

TEST(Scene, Colours) {
  struct Case {
    const char* in;
    const char* shaded;  // at c = 0.5
  };
  // At 0.5 the factor is 0.84, so 255 becomes 214. Text in an unsupported form falls back to the
  // default colour. Within rgba(), a channel that is unreadable or not finite, or far out of range
  // as 1e300 is, becomes 0, and an unreadable alpha becomes 1.
  const Case cases[] = {
      {"rgba(150,160,180,1)", "rgba(126,134,151,1.00)"},
      {"#ff0000", "rgba(214,0,0,1.00)"},
      {"#fff", "rgba(126,134,151,1.00)"},
      {"rgb(1,2,3)", "rgba(126,134,151,1.00)"},
      {"#zzzzzz", "rgba(126,134,151,1.00)"},
      {"rgba(x, 100, 100, y)", "rgba(0,84,84,1.00)"},
      {"rgba(nan,100,1e300,0.5)", "rgba(0,84,0,0.50)"},
  };
  for (const Case& c : cases) EXPECT_EQ(shade(c.in, 0.5), c.shaded) << c.in;
  // The alpha is raised to 0.92, so a see-through part stands out when highlighted.
  EXPECT_EQ(highlighted("rgba(10,10,10,0.5)"), "rgba(120,120,120,0.92)");
}

TEST(Scene, ParentChainAndCycles) {
  Part a = unitBox("a"), b = unitBox("b");
  a.parent = "b";
  a.position = {1, 0, 0};
  b.position = {0, 10, 0};
  PartIndex idx = indexParts({a, b});
  Mesh world = composedMesh(a, idx);
  // The parent's y of 10 and the part's own x of 1 add up, each less half the box.
  EXPECT_DOUBLE_EQ(meshBounds(world).first.y, 9.5);
  EXPECT_DOUBLE_EQ(meshBounds(world).first.x, 0.5);
  Part self = unitBox("s");
  self.parent = "s";
  self.position = {5, 0, 0};
  // A part that is its own parent is moved once, 5 - 0.5 = 4.5; following the link without a stop
  // would not end.
  EXPECT_DOUBLE_EQ(meshBounds(composedMesh(self, indexParts({self}))).first.x, 4.5);
}

TEST(Scene, OverlappingLongFacesAreSliced) {
  Part floor = unitBox("floor");
  floor.mesh = box(40, 1, 40);
  Part block = unitBox("block");
  auto alone = renderMachine({floor});
  auto together = renderMachine({floor, block});
  EXPECT_EQ(alone.size(), 6u);
  // The same floor takes 6 commands alone, so the extra ones come from slicing. Only a lower bound
  // is checked, which leaves the exact number of slices free.
  EXPECT_GT(together.size(), 60u);
}

TEST(Scene, NonFinitePartIsNotDrawn) {
  Part bad = unitBox("bad");
  bad.position = {NAN, 0, 0};
  auto cmds = renderMachine({bad, unitBox("ok")});
  EXPECT_EQ(cmds.size(), 6u);
}

TEST(Scene, LabelsAndOverlay) {
  MachineLabel left{.part = "b", .text = "arm", .dx = -20, .dy = 0, .size = 10};
  MachineLabel missing{.part = "zz", .text = "x"};
  std::vector<DrawCmd> overlay{DrawCmd_Line{.x1 = 1}};
  auto cmds = renderMachine({unitBox()}, {.labels = {left, missing}, .overlay = overlay});
  // Six triangles, one overlay line, then two commands for the label. The label of the unknown
  // part adds none.
  ASSERT_EQ(cmds.size(), 6u + 1 + 2);
  EXPECT_EQ(std::get<DrawCmd_Line>(cmds[6]).x1, 1);
  const auto& text = std::get<DrawCmd_NativeText>(cmds[8]);
  // A label to the left of its part is aligned right, so the text runs away from it, and sits 5
  // beyond dx: -20 - 5 = -25.
  EXPECT_EQ(text.align, "right");
  EXPECT_DOUBLE_EQ(text.x, -25);
  EXPECT_DOUBLE_EQ(text.y, -7.2);
  EXPECT_EQ(text.weight, 400);
}

TEST(Scene, PickingPrefersOpaqueParts) {
  Part front = unitBox("glass"), back = unitBox("steel"), ghost = unitBox("ghost");
  front.color = "rgba(255,255,255,0.5)";
  IsoCamera cam{.scale = 100, .originX = 200, .originY = 200};
  front.position = cam.viewer() * 2;  // straight towards the viewer: same spot on screen, nearer
  // The glass is nearer but half transparent, so the opaque part behind it wins the tap.
  EXPECT_EQ(partAt({back, front}, cam, 200, 200), "steel");
  ghost.color = "rgba(0,0,0,0.02)";
  // At an alpha of 0.02 a part is practically invisible and cannot be picked, even with nothing
  // else there.
  EXPECT_EQ(partAt({ghost}, cam, 200, 200), std::nullopt);
  EXPECT_EQ(partAt({back}, cam, 0, 0), std::nullopt);
}

}  // namespace
}  // namespace plumo::machines
