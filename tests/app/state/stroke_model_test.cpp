// The edit algebra and the brush presets, as plain values.
#include <gtest/gtest.h>

#include "app/model/stroke_model.h"

namespace plumo::app {
namespace {

CommittedStroke at(double x, double w = 1) {
  CommittedStroke s;
  s.points = {{x, 0, w}};
  return s;
}

// Stroke i has its point at x = i, which keeps the four distinct.
StrokeList four() {
  StrokeList l;
  for (int i = 0; i < 4; ++i) l.push_back(makeStroke(at(i)));
  return l;
}

// Of 3, 1, 3, 9 on four strokes, the second 3 is a repeat and 9 lies past the last index, 3. The
// result comes back in ascending order.
TEST(EditAlgebra, RemovedPairsDropRepeatsAndOutOfRange) {
  auto l = four();
  auto pairs = removedPairs(l, {3, 1, 3, 9});
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, 1);
  EXPECT_EQ(pairs[1].first, 3);
  EXPECT_EQ(pairs[1].second, l[3]);
}

// Without positions the count decides, cut to what the list holds: 5 asked of two strokes gives 2.
// A present but empty position list means nothing was added, even though the edit is not empty
// because it records a removal.
TEST(EditAlgebra, AddedPairsByCountOrRestoredPositions) {
  auto l = four();
  StrokeList two{l[0], l[1]};
  EXPECT_EQ(addedPairs(two, {0, {}, 5, std::nullopt}).size(), 2u);
  EXPECT_TRUE(addedPairs(two, {0, {}, 0, std::nullopt}).empty());
  StrokeEdit restored{0, {{0, l[2]}}, 0, std::vector<int>{}};
  EXPECT_FALSE(restored.isEmpty());
  EXPECT_TRUE(addedPairs(two, restored).empty());
}

// Index -2 lands at 0 and 9 at the end, giving l[1], l[0], l[3]. The reported positions, 0 and 2,
// refer to the finished list; the base list is left as it was.
TEST(EditAlgebra, RestoringClampsAndKeepsRecordedOrder) {
  auto l = four();
  StrokeList base{l[0]};
  auto r = withRestored(base, {{9, l[3]}, {-2, l[1]}});
  EXPECT_EQ(r.positions, (std::vector<int>{0, 2}));
  ASSERT_EQ(r.list.size(), 3u);
  EXPECT_EQ(r.list[0], l[1]);
  EXPECT_EQ(r.list[2], l[3]);
  EXPECT_EQ(base.size(), 1u);
}

// Strokes 1 and 2 are removed and 7 matches nothing. Only stroke 1 was given an id, so 11 is the
// only one reported.
TEST(EditAlgebra, PartitionKeepsOrderAndReportsOnlyStoredIds) {
  auto l = four();
  l[1] = makeStroke(l[1]->withId(11));
  auto p = partitionForRemoval(l, {1, 2, 7});
  EXPECT_EQ(p.kept, (StrokeList{l[0], l[3]}));
  EXPECT_EQ(p.removedIds, (std::vector<int32_t>{11}));
  EXPECT_EQ(partitionForRemoval(l, {}).kept.size(), 4u);
}

TEST(Brush, PresetBounds) {
  struct Case {
    BrushTool tool;
    BrushSize size;
    double maxR, minR, opacity;
  } cases[] = {
      {BrushTool::highlighter, BrushSize::medium, 9.0, 9.0, 0.18},
      {BrushTool::pen, BrushSize::medium, 1.04, 0.56, 1.0},
      {BrushTool::select, BrushSize::small, 0.65, 0.35, 1.0},
      {BrushTool::pencil, BrushSize::large, 3.12, 1.68, 1.0},
  };
  for (const auto& c : cases) {
    BrushConfig b{c.tool, c.size, 0xFF000000};
    EXPECT_NEAR(b.maxR(), c.maxR, 1e-9);
    EXPECT_NEAR(b.minR(), c.minR, 1e-9);
    EXPECT_EQ(b.preset().opacity, c.opacity);
  }
}

// The point (1, 0) moves to (11, 20). The shifted copy carries no id, so it does not pass for the
// stored stroke 4.
TEST(StrokeValues, ShiftKeepsWidthsAndDropsTheId) {
  auto s = at(1, 3).withId(4).shiftedBy(10, 20);
  EXPECT_EQ(s.points[0].x, 11);
  EXPECT_EQ(s.points[0].y, 20);
  EXPECT_EQ(s.points[0].w, 3);
  EXPECT_FALSE(s.id);
}

}  // namespace
}  // namespace plumo::app
