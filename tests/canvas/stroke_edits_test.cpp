/*
 * Checks the list operations behind reversible stroke edits. Removed strokes are kept paired with
 * their old indices, added pieces are found at the end of the list, and together these let an edit
 * be undone and its inverse built.
 */
#include <gtest/gtest.h>

#include "app/model/stroke_model.h"

namespace plumo::app {
namespace {

// Each stroke's single point has its index as x, so the strokes differ in content.
StrokeList strokes(int n) {
  StrokeList list;
  for (int i = 0; i < n; ++i) {
    CommittedStroke s;
    s.points = {{double(i), 0, 1}};
    list.push_back(makeStroke(s));
  }
  return list;
}

// In the first case the repeated 3 counts once and 9 lies past the four strokes, leaving 1 and 3.
TEST(StrokeEdits, RemovedPairsKeepDistinctInRangeIndicesAscending) {
  StrokeList list = strokes(4);
  struct Case {
    std::vector<int> indices;
    std::vector<int> expected;
  } cases[] = {{{3, 1, 3, 9}, {1, 3}}, {{-1, 4}, {}}, {{0, 0, 0}, {0}}, {{}, {}}, {{2, 1, 0, 3}, {0, 1, 2, 3}}};
  for (const Case& c : cases) {
    auto pairs = removedPairs(list, c.indices);
    ASSERT_EQ(pairs.size(), c.expected.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(pairs[i].first, c.expected[i]);
      EXPECT_EQ(pairs[i].second, list[c.expected[i]]);
    }
  }
}

TEST(StrokeEdits, WithRestoredClampsAndInsertsInAscendingOrder) {
  StrokeList list = strokes(3);
  StrokeRef a = makeStroke({}), b = makeStroke({});
  struct Case {
    std::vector<StrokePair> pairs;
    std::vector<int> positions;
    std::vector<StrokeRef> expected;
  } cases[] = {
      {{{10, a}}, {3}, {list[0], list[1], list[2], a}},
      {{{-4, a}}, {0}, {a, list[0], list[1], list[2]}},
      // Given out of order, applied in ascending order so each lands at its recorded index.
      {{{3, b}, {1, a}}, {1, 3}, {list[0], a, list[1], b, list[2]}},
  };
  // In the last case a goes in at 1 first, which moves list[1] to 2 and list[2] to 3; b at 3 then
  // lands between them.
  for (const Case& c : cases) {
    Restored r = withRestored(list, c.pairs);
    EXPECT_EQ(r.positions, c.positions);
    EXPECT_EQ(r.list, c.expected);
  }
  // The result is a new list; the one passed in keeps its three strokes.
  EXPECT_EQ(list.size(), 3u);
}

TEST(StrokeEdits, ReversingAnEraseRestoresTheStrokesWhereTheyWere) {
  StrokeList before = strokes(4);
  // Strokes 1 and 2 erased, two pieces appended.
  StrokeEdit erase{0, removedPairs(before, {1, 2}), 2, std::nullopt};
  StrokeList after{before[0], before[3], makeStroke({}), makeStroke({})};
  // The pieces, at 2 and 3, must leave before the erased strokes return. Restoring at 1 and 2
  // first would push them to 4 and 5, and the recorded indices would then remove the wrong
  // strokes.
  auto added = addedPairs(after, erase);
  ASSERT_EQ(added.size(), 2u);
  Partition kept = partitionForRemoval(after, {added[0].first, added[1].first});
  Restored r = withRestored(kept.kept, erase.removed);
  EXPECT_EQ(r.list, before);
  StrokeEdit inverse = inverseEdit(erase, r.positions, added);
  EXPECT_FALSE(inverse.isEmpty());
  EXPECT_EQ(*inverse.restoredAt, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace plumo::app
