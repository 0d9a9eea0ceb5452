// Ink bake: which commands become polylines, when polylines join into one run, and that every
// other command keeps its place.
#include "tutor/whiteboard/ink_bake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plumo::tutor {
namespace {

// Checks inkSegment, which turns one stroke-like command into a polyline or nothing, and
// bakeDrawCommands, which walks a list and joins touching polylines of equal style into runs. The
// line helper draws along y = 0 with width 2, so whether two of its lines touch depends on their x
// values alone.
DrawCmd line(double x1, double x2, const char* color = "#FF0000", double on = 0, double off = 0) {
  return DrawCmd_Line{x1, 0, x2, 0, color, 2, on, off};
}

TEST(InkSegment, StrokeLikeCommandsOnly) {
  // A line is refused as dashed when both on and off are set; 6 with 0 still counts as solid.
  // Closed shapes repeat their first point, so a rectangle has 5 points and a circle 28 steps plus
  // one.
  struct Case {
    DrawCmd cmd;
    size_t points;  // 0: none
  } cases[] = {
      {line(0, 10), 2},
      {line(0, 10, "#fff", 6, 4), 0},
      {line(0, 10, "#fff", 6, 0), 2},
      {DrawCmd_QuadBezier{.x2 = 10}, 11},
      {DrawCmd_CubicBezier{.x3 = 10}, 13},
      {DrawCmd_Rect{.w = 10, .h = 5}, 5},
      {DrawCmd_Rect{.w = 0, .h = 5}, 0},
      {DrawCmd_Rect{.w = 10, .h = 5, .filled = true}, 0},
      {DrawCmd_Circle{.r = 3}, 29},
      {DrawCmd_Circle{.r = 0}, 0},
      {DrawCmd_Polygon{.pts = {{0, 0}, {1, 1}}}, 0},
      {DrawCmd_SimpleText{.text = "a"}, 0},
      {DrawCmd_Line{.x2 = std::numeric_limits<double>::quiet_NaN()}, 0},
  };
  for (const auto& c : cases) {
    auto s = inkSegment(c.cmd);
    EXPECT_EQ(s ? s->points.size() : 0u, c.points) << c.cmd.index();
  }
  auto circle = *inkSegment(DrawCmd_Circle{.x = 5, .y = 5, .r = 3, .color = "#abc", .sw = 1.5});
  EXPECT_EQ(circle.points.front(), circle.points.back());
  EXPECT_EQ(circle.color, "#abc");
  EXPECT_EQ(circle.sw, 1.5);
  // Eleven points make ten steps, so index 5 is t = 0.5, where y = 2 * 0.5 * 0.5 * 10 = 5.
  auto quad = *inkSegment(DrawCmd_QuadBezier{0, 0, 5, 10, 10, 0});
  EXPECT_DOUBLE_EQ(quad.points[5].y, 5);  // the curve's middle
}

TEST(BakeDrawCommands, TouchingStrokesOfOneColourTextJoin) {
  std::vector<DrawCmd> same = {line(0, 10), DrawCmd_Line{10.5, 0, 20, 0, "#FF0000", 2}};
  auto items = bakeDrawCommands(same);
  ASSERT_EQ(items.size(), 1u);
  // The gap from 10 to 10.5 counts as touching, and the second line's own start is dropped. A gap
  // of 2, a width differing by 0.02 or another letter case in the colour keeps the strokes apart
  // below.
  EXPECT_EQ(std::get<BakedRun>(items[0]).points, (std::vector<Pt2>{{0, 0}, {10, 0}, {20, 0}}));

  std::vector<DrawCmd> cased = {line(0, 10, "#FF0000"), DrawCmd_Line{10.5, 0, 20, 0, "#ff0000", 2}};
  EXPECT_EQ(bakeDrawCommands(cased).size(), 2u);
  std::vector<DrawCmd> far = {line(0, 10), line(12, 20)};
  EXPECT_EQ(bakeDrawCommands(far).size(), 2u);
  std::vector<DrawCmd> wider = {line(0, 10), DrawCmd_Line{10, 0, 20, 0, "#FF0000", 2.02}};
  EXPECT_EQ(bakeDrawCommands(wider).size(), 2u);
  EXPECT_TRUE(bakeDrawCommands({}).empty());
}

TEST(BakeDrawCommands, OtherCommandsEndTheRunAndKeepTheirPlace) {
  std::vector<DrawCmd> cmds = {line(0, 10), line(10, 20, "#FF0000", 6, 4), line(20, 30),
                               DrawCmd_Rect{.w = 0, .h = 4}, line(30, 40)};
  auto items = bakeDrawCommands(cmds);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<BakedRun>(items[0]));
  // An unbaked item points into the caller's vector, so cmds has to outlive items.
  EXPECT_EQ(std::get<UnbakeableCmd>(items[1]).cmd, &cmds[1]);
  EXPECT_TRUE(std::holds_alternative<BakedRun>(items[2]));
  // The rectangle of zero width yields no polyline but is still kept, and it separates two lines
  // that meet at x = 30.
  EXPECT_EQ(std::get<UnbakeableCmd>(items[3]).cmd, &cmds[3]);
  EXPECT_EQ(std::get<BakedRun>(items[4]).points.size(), 2u);
}

}  // namespace
}  // namespace plumo::tutor
