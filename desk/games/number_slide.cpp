/*
 * Runs a 3 x 3 sliding puzzle and its screen. The game state seeds and creates the puzzle once,
 * then each build reads the tiles, the move count and whether the board is solved. A tap on a tile
 * goes to the puzzle, which changes only if that tile touches the blank, and a change triggers a
 * rebuild. The footer button reshuffles the same puzzle object, so its random sequence carries on
 * from one board to the next.
 */
#include "desk/games/number_slide.h"

#include <algorithm>

#include "desk/games/game_frame.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/text.h"

namespace plumo::desk {

// The body may shuffle because members are initialised before it runs, random_ included.
NumberSlide::NumberSlide(std::mt19937 random) : random_(std::move(random)) { shuffle(); }

// Besides choosing the look of the board, this locks it: tap refuses a move once it holds, until
// shuffle runs.
bool NumberSlide::solved() const {
  for (int i = 0; i < 8; ++i) {
    if (tiles_[i] != i + 1) return false;
  }
  return tiles_[8] == 0;
}

// The row and column tests stop a step from wrapping round an edge. Cell 3 is row 1, column 0, so
// it gives 0, 6 and 4 but not 2, which is next to it in the array only.
std::vector<int> NumberSlide::neighbours(int i) {
  std::vector<int> out;
  int row = i / 3, col = i % 3;
  if (row > 0) out.push_back(i - 3);
  if (row < 2) out.push_back(i + 3);
  if (col > 0) out.push_back(i - 1);
  if (col < 2) out.push_back(i + 1);
  return out;
}

// Walking the blank with legal slides keeps the board solvable; a random permutation would be
// unsolvable half the time. Each step moves the blank to a cell of the other chessboard colour, so
// after 200 steps it stands on 0, 2, 4, 6 or 8. Ending solved is therefore possible, and the outer
// loop starts again when it happens.
void NumberSlide::shuffle() {
  do {
    tiles_ = {1, 2, 3, 4, 5, 6, 7, 8, 0};
    int blank = 8;
    for (int step = 0; step < 200; ++step) {
      std::vector<int> next = neighbours(blank);
      // The distribution includes both ends, hence the - 1. A cell has two to four neighbours, so
      // the range is never empty.
      std::uniform_int_distribution<int> pick(0, static_cast<int>(next.size()) - 1);
      int from = next[pick(random_)];
      tiles_[blank] = tiles_[from];
      tiles_[from] = 0;
      blank = from;
    }
    // The steps above write tiles_ directly, since tap would refuse the solved board they start
    // from. Only the player's slides are counted.
    moves_ = 0;
  } while (solved());
}

// The range test must stand before tiles_[i] is read. With the blank at 8, a tap at 5 slides
// because 5 touches 2, 8 and 4, while a tap at 4 returns false because it touches 1, 7, 3 and 5. A
// refused tap leaves the count alone.
bool NumberSlide::tap(int i) {
  if (solved() || i < 0 || i > 8 || tiles_[i] == 0) return false;
  int blank = static_cast<int>(std::find(tiles_.begin(), tiles_.end(), 0) - tiles_.begin());
  std::vector<int> near = neighbours(i);
  if (std::find(near.begin(), near.end(), blank) == near.end()) return false;
  tiles_[blank] = tiles_[i];
  tiles_[i] = 0;
  ++moves_;
  return true;
}

std::string moveCountText(int moves) { return std::to_string(moves) + (moves == 1 ? " move" : " moves"); }

std::string numberSlideStatus(bool solved, int moves) {
  return solved ? "Solved in " + std::to_string(moves) + " moves \u2014 nice." : "Slide the tiles until 1\u20138 are in order.";
}

namespace {

class NumberSlideGameState;
class NumberSlideGameElement : public ui::StatefulOf<NumberSlideGameState> {
 public:
  explicit NumberSlideGameElement(NumberSlideGameProps p) : props(std::move(p)) {}
  NumberSlideGameProps props;
};

// One cell, filling its share of the board: bare board for the blank, else a tile.
ui::El cell(const app::MockPalette& palette, int value, bool solved, std::function<void()> onTap) {
  // The blank gets no tap target, so only tiles call onTap.
  if (value == 0) return ui::box({.semanticRole = "cell", .semanticLabel = "blank"});
  ui::Color fill = solved ? palette.accent : (palette.isDark ? ui::Color(0x26FFFFFF) : ui::Color(0xFFFFFFFF));
  ui::Color number = solved ? onAccent : palette.ink;
  ui::El tile = animatedFill({.color = fill,
                              .radius = 12,
                              .shadow = ui::Shadow{0x14000000, {0, 2}, sigmaOfRadius(5)},
                              .duration = async::Millis(120),
                              .semanticRole = solved ? "tile solved" : "tile",
                              .semanticLabel = std::to_string(value),
                              .child = ui::center(ui::text(std::to_string(value), styled(headingStyle(), number, 26, 700)))});
  return tapTarget(std::move(tile), std::move(onTap));
}

class NumberSlideGameState : public ui::State {
 public:
  // The puzzle is made here and not in build, so rebuilds keep the board and the count. A given
  // seed repeats the same boards with the same standard library; without one, a single value from
  // random_device is the seed.
  void initState() override {
    const auto& p = element<NumberSlideGameElement>().props;
    std::mt19937 random(p.seed ? *p.seed : std::random_device{}());
    game_.emplace(random);
  }

  ui::El build(ui::BuildContext&) override {
    const app::MockPalette& palette = *element<NumberSlideGameElement>().props.palette;
    const bool solved = game_->solved();
    ui::El status = ui::richText({.text = numberSlideStatus(solved, game_->moves()),
                                  .style = solved ? styled(bodyStyle(), palette.accentDeep, std::nullopt, 600)
                                                  : styled(bodyStyle(), palette.inkMuted)});
    ui::El board = squareBoard(this->board(palette, solved));
    ui::El footer = ui::row({ui::text(moveCountText(game_->moves()), styled(bodyStyle(), palette.inkMuted)), ui::spacer(),
                             highlighterButton({.label = solved ? "Play again" : "Shuffle",
                                                .icon = DeskIcon::circle,
                                                .onPressed = [this] { setState([this] { game_->shuffle(); }); },
                                                .palette = &palette})});
    return gameFrame(palette, "2-minute focus", "Number slide", std::move(status), std::move(board), std::move(footer));
  }

 private:
  // Cells of (side - 32) / 3: 8 of padding and two gaps of 8 in each direction.
  ui::El board(const app::MockPalette& palette, bool solved) {
    std::vector<ui::El> rows;
    for (int r = 0; r < 3; ++r) {
      std::vector<ui::El> cells;
      for (int c = 0; c < 3; ++c) {
        int i = r * 3 + c;
        // The callback keeps the cell index, not the tile value, and asks the puzzle for its state
        // when the tap comes rather than using the `solved` of the build.
        cells.push_back(ui::expanded(cell(palette, game_->tiles()[i], solved, [this, i] {
          if (game_->solved()) return;
          // A tap that moves nothing needs no rebuild.
          if (game_->tap(i)) setState();
        })));
      }
      rows.push_back(ui::expanded(ui::flex({.crossAlign = ui::CrossAlign::stretch, .spacing = 8, .children = std::move(cells)})));
    }
    return ui::box({.padding = ui::Insets::all(8),
                    .decoration = {.color = palette.wash, .borderColor = palette.glassEdge, .borderWidth = 1, .radius = 16},
                    .semanticRole = "board",
                    .semanticLabel = "number slide",
                    .child = ui::flex({.axis = ui::Axis::vertical,
                                       .crossAlign = ui::CrossAlign::stretch,
                                       .spacing = 8,
                                       .children = std::move(rows)})});
  }

  // Empty until initState fills it, because the puzzle has no default constructor; build and the
  // callbacks dereference it unchecked.
  std::optional<NumberSlide> game_;
};

}  // namespace

ui::El numberSlideGame(NumberSlideGameProps p) { return std::make_shared<NumberSlideGameElement>(std::move(p)); }

}  // namespace plumo::desk
