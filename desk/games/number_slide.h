// The number slide warm-up: a 3 x 3 sliding puzzle. `NumberSlide` holds the rules (shuffle by
// random legal moves from the solved board, one-cell slides into the blank, the move count);
// `numberSlideGame` shows it and rebuilds on every change.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/screens/palette.h"
#include "ui/element.h"

namespace plumo::desk {

class NumberSlide {
 public:
  // Shuffles once: a new game never starts solved.
  explicit NumberSlide(std::mt19937 random);
  // A game that goes on from `board` (a permutation of 0..8) with no moves made.
  NumberSlide(std::mt19937 random, const std::array<int, 9>& board) : tiles_(board), random_(std::move(random)) {}

  // Row-major, 1..8 tiles and 0 for the blank.
  const std::array<int, 9>& tiles() const { return tiles_; }
  int moves() const { return moves_; }
  bool solved() const;
  // Up, down, left, right of cell i, those that exist.
  static std::vector<int> neighbours(int i);
  // A fresh board by 200 random moves from the solved one (again while it comes out solved).
  void shuffle();
  // Slides the tile at i into the blank when they touch; false when nothing moved.
  bool tap(int i);

 private:
  std::array<int, 9> tiles_{};
  int moves_ = 0;
  std::mt19937 random_;
};

// "1 move", "2 moves", "0 moves".
std::string moveCountText(int moves);
// The line above the board.
std::string numberSlideStatus(bool solved, int moves);

struct NumberSlideGameProps {
  const app::MockPalette* palette = &app::lightPalette;
  std::optional<uint32_t> seed{};  // none: seeded from the system
};
ui::El numberSlideGame(NumberSlideGameProps p);

}  // namespace plumo::desk
