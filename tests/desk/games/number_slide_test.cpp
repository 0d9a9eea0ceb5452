// The number slide's rules: shuffles, neighbours, legal and ignored taps, solving.
#include "desk/games/number_slide.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace plumo::desk {
namespace {

// Plays NumberSlide on seeded or hand-written boards, so each position repeats from run to run. A
// board is nine ints read row by row with 0 as the blank, and this helper gives the index of that
// 0. The tests then compare the board and the move count after taps and shuffles.
int blankOf(const NumberSlide& g) {
  return static_cast<int>(std::find(g.tiles().begin(), g.tiles().end(), 0) - g.tiles().begin());
}

TEST(NumberSlide, AThousandShufflesAreNeverSolvedAndStartAtNoMoves) {
  NumberSlide game(std::mt19937(7));
  for (int i = 0; i < 1000; ++i) {
    game.shuffle();
    ASSERT_FALSE(game.solved());
    ASSERT_EQ(game.moves(), 0);
    // Sorting works on a copy; a number lost or doubled by a shuffle would show in the comparison
    // below.
    std::array<int, 9> sorted = game.tiles();
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, (std::array<int, 9>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  }
}

TEST(NumberSlide, SameSeedSameBoard) {
  EXPECT_EQ(NumberSlide(std::mt19937(3)).tiles(), NumberSlide(std::mt19937(3)).tiles());
  EXPECT_NE(NumberSlide(std::mt19937(3)).tiles(), NumberSlide(std::mt19937(4)).tiles());
}

TEST(NumberSlide, NeighboursUpDownLeftRight) {
  EXPECT_EQ(NumberSlide::neighbours(0), (std::vector<int>{3, 1}));
  // Vector equality checks the order too: cell 1 has no row above, so it gives down 4, then left 0
  // and right 2.
  EXPECT_EQ(NumberSlide::neighbours(1), (std::vector<int>{4, 0, 2}));
  EXPECT_EQ(NumberSlide::neighbours(4), (std::vector<int>{1, 7, 3, 5}));
  EXPECT_EQ(NumberSlide::neighbours(8), (std::vector<int>{5, 7}));
}

TEST(NumberSlide, OnlyATileNextToTheBlankMoves) {
  // The blank in the top-left corner: 4 is diagonal, 2 and 6 are two away.
  NumberSlide game(std::mt19937(1), {0, 1, 2, 3, 4, 5, 6, 7, 8});
  const auto before = game.tiles();
  for (int ignored : {0, 4, 2, 6, 8}) {
    EXPECT_FALSE(game.tap(ignored)) << ignored;
    EXPECT_EQ(game.tiles(), before);
    EXPECT_EQ(game.moves(), 0);
  }
  EXPECT_TRUE(game.tap(1));
  EXPECT_EQ(game.tiles(), (std::array<int, 9>{1, 0, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(moveCountText(game.moves()), "1 move");
  // The blank is now at 1 with 4 directly below it, so the tap refused earlier is legal.
  EXPECT_TRUE(game.tap(4));
  EXPECT_EQ(blankOf(game), 4);
  EXPECT_EQ(moveCountText(game.moves()), "2 moves");
  EXPECT_EQ(moveCountText(0), "0 moves");
}

TEST(NumberSlide, SolvingLocksTheBoardUntilTheNextShuffle) {
  NumberSlide game(std::mt19937(5), {1, 2, 3, 4, 5, 6, 7, 0, 8});
  EXPECT_EQ(numberSlideStatus(game.solved(), game.moves()), "Slide the tiles until 1\u20138 are in order.");
  EXPECT_TRUE(game.tap(8));
  EXPECT_TRUE(game.solved());
  EXPECT_EQ(numberSlideStatus(game.solved(), game.moves()), "Solved in 1 moves \u2014 nice.");
  // Cells 5 and 7 border the blank, now at 8, so here it is the solved state that refuses them.
  EXPECT_FALSE(game.tap(5));
  EXPECT_FALSE(game.tap(7));
  EXPECT_EQ(game.moves(), 1);
  game.shuffle();
  EXPECT_FALSE(game.solved());
  EXPECT_EQ(game.moves(), 0);
}

}  // namespace
}  // namespace plumo::desk
