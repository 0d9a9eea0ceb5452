// The two games on screen: the number slide's cells and its solved state, the steady hand's
// board, start dot, band and a traced round, driven by dispatched pointers on the fake clock.
#include <gtest/gtest.h>

#include <map>
#include <queue>

#include "base/async/fake_scheduler.h"
#include "desk/games/number_slide.h"
#include "desk/games/steady_hand.h"
#include "tests/desk/semantics.h"
#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::desk {
namespace {

using async::Millis;

// Shared base for both games: a fake clock, a UI root that runs on it, and lookups by semantic
// role and label. The clock is declared first because the two members after it are built on it and
// must be destroyed before it.
struct GameTest : ::testing::Test {
  async::FakeScheduler clock;
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};

  // Flushes before returning, so the semantics and rectangles a test reads next belong to the new
  // content and size.
  void show(ui::El el, ui::Size size = {600, 900}) {
    root.resize(size);
    root.setContent(std::move(el));
    root.flush();
  }
  // A missing node fails the test but does not stop it; the caller goes on with an empty node and
  // its default rectangle.
  ui::SemanticNode node(const std::string& role, const std::string& label) {
    auto n = test::find(root, role, label);
    EXPECT_TRUE(n) << role << " " << label;
    return n.value_or(ui::SemanticNode{});
  }
  // Compares the whole role, so "tile" does not count nodes whose role is "tile solved".
  int count(const std::string& role) {
    int n = 0;
    for (const auto& s : root.semantics()) n += s.role == role;
    return n;
  }
};

// The taps that solve a board, shortest first.
std::vector<int> solution(const std::array<int, 9>& start) {
  // Cells are numbered row by row and 0 is the blank. The start must be solvable, since the walk
  // back at the end relies on the goal having been reached.
  const std::array<int, 9> goal{1, 2, 3, 4, 5, 6, 7, 8, 0};
  // Maps each board seen to the board before it and the cell tapped to get here, so it serves both
  // as the visited set and as the trail back.
  std::map<std::array<int, 9>, std::pair<std::array<int, 9>, int>> from;
  std::queue<std::array<int, 9>> todo;
  todo.push(start);
  from[start] = {start, -1};
  while (!todo.empty() && !from.count(goal)) {
    auto board = todo.front();
    todo.pop();
    int blank = static_cast<int>(std::find(board.begin(), board.end(), 0) - board.begin());
    for (int n : NumberSlide::neighbours(blank)) {
      auto next = board;
      std::swap(next[blank], next[n]);
      // emplace leaves a known board alone, so each keeps the first route that found it, which in
      // a breadth-first search is a shortest one.
      if (from.emplace(next, std::make_pair(board, n)).second) todo.push(next);
    }
  }
  std::vector<int> taps;
  // Follows the trail from the goal to the start, putting each tap in front so they end up in
  // playing order. The taps are cell indices, not tile numbers.
  for (auto at = goal; at != start; at = from[at].first) taps.insert(taps.begin(), from[at].second);
  return taps;
}

TEST_F(GameTest, NumberSlideCellsSolvingAndPlayAgain) {
  show(numberSlideGame({.seed = 11}));
  EXPECT_TRUE(test::shows(root, "0 moves"));
  EXPECT_TRUE(test::shows(root, "Slide the tiles until 1\u20138 are in order."));
  auto board = node("board", "number slide");
  // The 32 is 8 of padding on both sides and two gaps of 8; a board 360 wide has cells of 109.33.
  const double cell = (board.rect.width - 32) / 3;
  EXPECT_LE(board.rect.width, 360);
  EXPECT_EQ(board.rect.width, board.rect.height);
  for (const auto& n : root.semantics()) {
    if (n.role == "tile") {
      EXPECT_NEAR(n.rect.width, cell, 1e-9);
    }
  }
  auto centreOf = [&](int i) {
    return ui::Point{board.rect.x + 8 + (i % 3) * (cell + 8) + cell / 2, board.rect.y + 8 + (i / 3) * (cell + 8) + cell / 2};
  };
  auto tapCell = [&](int i) {
    test::pointerAt(root, ui::PointerPhase::down, centreOf(i));
    test::pointerAt(root, ui::PointerPhase::up, centreOf(i));
    root.flush();
  };
  // Rebuilds the board on screen from the same seed, 11, so the taps fit what the game shows.
  // Another seed here would solve a different board.
  std::vector<int> taps = solution(NumberSlide(std::mt19937(11)).tiles());
  ASSERT_FALSE(taps.empty());
  for (int i : taps) tapCell(i);
  // Every tap in the solution moves a tile, so the number of taps is the number of moves.
  const std::string solved = "Solved in " + std::to_string(taps.size()) + " moves \u2014 nice.";
  EXPECT_TRUE(test::shows(root, solved));
  // Solving changes the role of all eight tiles, so none is left with the plain one.
  EXPECT_EQ(count("tile solved"), 8);
  EXPECT_EQ(count("tile"), 0);
  EXPECT_TRUE(test::find(root, "button", "Play again"));
  // Solved tiles take the accent (after their 120 ms).
  clock.advance(Millis(150));
  root.flush();
  auto image = root.render();
  ui::Point one = centreOf(0);
  // Samples 15 units up and left of the centre to miss the digit drawn there.
  EXPECT_EQ(image->pixel(static_cast<int>(one.x) - 15, static_cast<int>(one.y) - 15), app::lightPalette.accent.argb);
  // Cell 5 lies directly above the blank in cell 8, so this would be a legal move on an unsolved
  // board; the unchanged status shows that a solved one ignores it.
  tapCell(5);
  EXPECT_TRUE(test::shows(root, solved));
  test::tap(root, node("button", "Play again"));
  EXPECT_TRUE(test::shows(root, "0 moves"));
  EXPECT_TRUE(test::find(root, "button", "Shuffle"));
  EXPECT_EQ(count("tile"), 8);
}

// At 420 high there is no room for the full 360 beside the other content, so the board must shrink
// while staying square and inside the window.
TEST_F(GameTest, NumberSlideShrinksInAShortWindow) {
  show(numberSlideGame({.seed = 2}), {600, 420});
  auto board = node("board", "number slide");
  EXPECT_LT(board.rect.width, 360);
  EXPECT_EQ(board.rect.width, board.rect.height);
  EXPECT_LE(board.rect.bottom(), 420);
}

// Adds a mapping from figure coordinates, given as fractions of the board's side, to window
// points. The board is looked up on each use, so the mapping follows the layout of the moment.
struct SteadyHandTest : GameTest {
  ui::Rect board() { return node("board", "steady-hand-board").rect; }
  ui::Point at(TracePoint p) {
    ui::Rect b = board();
    return {b.x + p.x * b.width, b.y + p.y * b.width};
  }
  // Floors the window point to a pixel, which is right only for an image rendered at scale 1 from
  // the current layout.
  uint32_t pixel(const ui::ImageSurface& image, TracePoint p) {
    ui::Point q = at(p);
    return image.pixel(static_cast<int>(std::floor(q.x)), static_cast<int>(std::floor(q.y)));
  }
  // Traces `points` 30 ms apart and lifts.
  void trace(const std::vector<TracePoint>& points) {
    test::pointerAt(root, ui::PointerPhase::down, at(points[0]));
    root.flush();
    // The clock moves before each sample, so the samples carry distinct times. The list must not
    // be empty, since its first and last points are used for the down and the up.
    for (size_t i = 1; i < points.size(); ++i) {
      clock.advance(Millis(30));
      test::pointerAt(root, ui::PointerPhase::move, at(points[i]));
    }
    root.flush();
    test::pointerAt(root, ui::PointerPhase::up, at(points.back()));
    root.flush();
  }
};

TEST_F(SteadyHandTest, StartDotBandAndGuideBeforeInk) {
  show(steadyHandGame({}));
  EXPECT_TRUE(test::shows(root, "Trace the circle."));
  EXPECT_TRUE(test::shows(root, "Circle"));
  EXPECT_FALSE(test::find(root, "button", "Clear"));
  auto image = root.render();
  // The centre is far from the circle's line, so its colour serves as the plain background for the
  // comparisons below.
  const uint32_t wash = pixel(*image, {0.5, 0.5});
  EXPECT_EQ(pixel(*image, {0.5, 0.12}), app::lightPalette.accent.argb);
  // The band is 0.09 of the side wide: 0.04 above the circle's top is inside, 0.05 outside.
  EXPECT_NE(pixel(*image, {0.3, 0.12 - 0.04 + 0.0}), 0u);
  EXPECT_NE(pixel(*image, {0.5, 0.12 - 0.04}), wash);
  // Half of 0.09 is 0.045, so 0.04 and 0.05 fall on either side of the band's edge.
  EXPECT_EQ(pixel(*image, {0.5, 0.12 - 0.05}), wash);
  // The first down takes the dot away.
  test::pointerAt(root, ui::PointerPhase::down, at({0.5, 0.5}));
  root.flush();
  image = root.render();
  // The press was at the centre, away from the dot, so any first press removes it, not just one on
  // the start.
  EXPECT_NE(pixel(*image, {0.5, 0.12}), app::lightPalette.accent.argb);
  EXPECT_TRUE(test::shows(root, "Keep going \u2014 stay inside the band."));
  EXPECT_TRUE(test::find(root, "button", "Clear"));
}

TEST_F(SteadyHandTest, TracingTheCircleEndsTheRound) {
  show(steadyHandGame({}));
  const auto& circle = kTraceFigures()[0].points;
  std::vector<TracePoint> path;
  // Every fourth point is enough for a good trace; the last point is added because the step may
  // skip it and leave the circle open.
  for (size_t i = 0; i < circle.size(); i += 4) path.push_back(circle[i]);
  path.push_back(circle.back());
  trace(path);
  std::string status;
  for (const auto& n : root.semantics()) {
    // Finds the status by its ending, because the score in it is not fixed.
    if (n.label.find("out of 100.") != std::string::npos) status = n.label;
  }
  ASSERT_FALSE(status.empty());
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(status.rfind("Rock steady \u2014 ", 0), 0u) << status;
  EXPECT_FALSE(test::find(root, "button", "Clear"));
  int percent = -1;
  for (const auto& n : root.semantics()) {
    // "% traced" is 8 characters long, so the size check leaves at least one character in front of
    // it for stoi to read.
    if (n.label.size() > 8 && n.label.ends_with("% traced")) percent = std::stoi(n.label);
  }
  EXPECT_GE(percent, 92);
  EXPECT_LE(percent, 100);
  // Done: input changes nothing.
  test::pointerAt(root, ui::PointerPhase::down, at({0.9, 0.9}));
  test::pointerAt(root, ui::PointerPhase::up, at({0.9, 0.9}));
  root.flush();
  // After the round has ended, another press and lift must leave the result text as it was.
  EXPECT_TRUE(test::shows(root, status));
  test::tap(root, node("button", "Next"));
  EXPECT_TRUE(test::shows(root, "Trace the wave."));
  EXPECT_TRUE(test::shows(root, "Wave"));
}

TEST_F(SteadyHandTest, NextWalksTheFiguresAndWrapsToTheCircle) {
  show(steadyHandGame({}));
  // Starts from the circle, so four taps pass the three other figures and the last one wraps
  // around to it.
  const char* lines[] = {"Trace the wave.", "Trace the figure eight.", "Trace the spiral.", "Trace the circle."};
  for (const char* line : lines) {
    test::tap(root, node("button", "Next"));
    EXPECT_TRUE(test::shows(root, line)) << line;
  }
  EXPECT_TRUE(test::shows(root, "Circle"));
}

TEST_F(SteadyHandTest, ClearStartsTheSameFigureAgain) {
  show(steadyHandGame({}));
  // Too short a piece to finish the round: lifting leaves the game open, and Clear, which a
  // finished round no longer offers, can still be tapped.
  trace({{0.5, 0.12}, {0.55, 0.125}, {0.6, 0.135}});
  EXPECT_FALSE(test::shows(root, "Circle"));
  test::tap(root, node("button", "Clear"));
  EXPECT_TRUE(test::shows(root, "Trace the circle."));
  EXPECT_TRUE(test::shows(root, "Circle"));
}

}  // namespace
}  // namespace plumo::desk
