// The desk's warm-up card and the game window's overlay on the fake clock in Kolkata's zone:
// the day's first face, the rotation, swipes, the dots, taps, and the pills.
#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "desk/games/warm_up_overlay.h"
#include "desk/games/warm_ups.h"
#include "tests/desk/games/zone.h"
#include "desk/tokens/desk_tokens.h"
#include "tests/desk/icons.h"
#include "tests/desk/semantics.h"
#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::desk {
namespace {

using async::Millis;
using test::kKolkataMidnight;

// Shows the warm-up card in a headless root and reads it back through semantic nodes. The base
// class sets the time zone before the clock, the root and the card exist, so the day is counted in
// Kolkata's time. Time moves only when a test advances the clock, and a flush afterwards brings
// the nodes up to date. Taps on the card land in `opened`, and OverlayTest reuses the same set-up
// for the game window.
struct CardTest : test::KolkataZone {
  // A minute before local midnight: the local day's number is even.
  async::FakeScheduler clock{kKolkataMidnight - 60'000};
  // Declared after the clock and so destroyed before it; the same holds for the root.
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};
  std::vector<std::string> opened;

  void show(ui::El el, ui::Size size = {520, 240}) {
    root.resize(size);
    root.setContent(std::move(el));
    root.flush();
  }
  void showCard() {
    show(warmUpCard({.onOpen = [this](const WarmUp& w) { opened.push_back(w.id); }}));
  }
  // Advances first and flushes once after the whole jump, so a test that needs a frame in between
  // calls this twice.
  void settle(Millis d) {
    clock.advance(d);
    root.flush();
  }
  // Number slide is looked for first; an empty string means that neither card is there.
  std::string shown() {
    auto card = test::find(root, "warm-up card", "Number slide");
    return card ? "Number slide" : test::find(root, "warm-up card", "Steady hand") ? "Steady hand" : "";
  }
  // A missing node fails the test but does not stop it: the caller goes on with an empty node.
  ui::SemanticNode node(const std::string& role, const std::string& label) {
    auto n = test::find(root, role, label);
    EXPECT_TRUE(n) << role << " " << label;
    return n.value_or(ui::SemanticNode{});
  }
  void pointer(ui::PointerPhase phase, ui::Point at) { test::pointerAt(root, phase, at); }
  // A horizontal drag across the face, 16 ms between moves; `rest` before the lift.
  void drag(double dx, Millis rest) {
    // The start point is taken once, so the path stays the same even if the face moves with the
    // pointer.
    ui::Point at = test::centreOf(node("face", shown()));
    pointer(ui::PointerPhase::down, at);
    for (int i = 1; i <= 6; ++i) {
      // With dx = 120 each move covers 20 in 16 ms, about 1250 a second. A long `rest` before the
      // lift turns the same path into a drag without a fling.
      clock.advance(Millis(16));
      pointer(ui::PointerPhase::move, {at.x + dx * i / 6, at.y});
    }
    clock.advance(rest);
    pointer(ui::PointerPhase::up, {at.x + dx, at.y});
    root.flush();
  }
};

TEST_F(CardTest, StartsOnTheDaysWarmUpAndAdvancesEverySixSeconds) {
  showCard();
  EXPECT_EQ(shown(), "Number slide");
  EXPECT_TRUE(test::find(root, "heading", "2-minute focus"));
  EXPECT_TRUE(test::shows(root, "Warm up before you start"));
  // 5999 ms and then 1 ms more pin the switch to exactly six seconds.
  settle(Millis(5999));
  EXPECT_EQ(shown(), "Number slide");
  settle(Millis(1));
  EXPECT_EQ(shown(), "Steady hand");
  EXPECT_TRUE(test::find(root, "heading", "90-second warm-up"));
  settle(Millis(6000));
  EXPECT_EQ(shown(), "Number slide");
  EXPECT_TRUE(opened.empty());
}

TEST_F(CardTest, TheNextLocalDayStartsOnTheSteadyHand) {
  // Lands exactly on local midnight, where the day number turns odd, before the card is built.
  settle(Millis(60'000));
  showCard();
  EXPECT_EQ(shown(), "Steady hand");
  EXPECT_TRUE(test::find(root, "heading", "90-second warm-up"));
}

TEST_F(CardTest, DotsMarkTheShownWarmUp) {
  showCard();
  auto current = node("dot current", "Number slide");
  auto other = node("dot", "Steady hand");
  EXPECT_EQ(current.rect.width, 16);
  EXPECT_EQ(current.rect.height, 6);
  EXPECT_EQ(other.rect.width, 6);
  auto image = root.render();
  ui::Point c = test::centreOf(current);
  EXPECT_EQ(image->pixel(static_cast<int>(c.x), static_cast<int>(c.y)), app::lightPalette.accent.argb);
  // The widths move over 220 ms.
  settle(Millis(6000));
  // The flush at 6000 ms starts the change of width, so 110 ms is its halfway point and the next
  // 110 ms complete it.
  settle(Millis(110));
  double mid = node("dot current", "Steady hand").rect.width;
  EXPECT_GT(mid, 6);
  EXPECT_LT(mid, 16);
  settle(Millis(110));
  EXPECT_EQ(node("dot current", "Steady hand").rect.width, 16);
  EXPECT_EQ(node("dot", "Number slide").rect.width, 6);
}

TEST_F(CardTest, ADragWithoutAFlingChangesNothing) {
  showCard();
  drag(120, Millis(200));
  EXPECT_EQ(shown(), "Number slide");
  EXPECT_TRUE(opened.empty());
  // The rotation goes on.
  settle(Millis(6000));
  EXPECT_EQ(shown(), "Steady hand");
}

TEST_F(CardTest, ASwipeRightShowsTheLastEntryAndStopsTheRotation) {
  showCard();
  drag(120, Millis(0));
  EXPECT_EQ(shown(), "Steady hand");
  // Five intervals, an odd number, so a rotation still switching at each of them would have ended
  // on Number slide.
  settle(Millis(30'000));
  EXPECT_EQ(shown(), "Steady hand");
  // To the left: the next one, wrapping round.
  drag(-120, Millis(0));
  EXPECT_EQ(shown(), "Number slide");
  EXPECT_TRUE(opened.empty());
}

TEST_F(CardTest, BothFacesShowWhileTheySwitch) {
  showCard();
  settle(Millis(6000));
  settle(Millis(200));
  EXPECT_TRUE(test::find(root, "face", "Steady hand"));
  EXPECT_TRUE(test::find(root, "face", "Number slide"));
  settle(Millis(260));
  EXPECT_TRUE(test::find(root, "face", "Steady hand"));
  EXPECT_FALSE(test::find(root, "face", "Number slide"));
}

TEST_F(CardTest, ATapOnEmptyFaceSpaceOpensLikePlay) {
  showCard();
  auto face = node("face", "Number slide");
  // Three in from the top right corner, clear of the button and the preview.
  pointer(ui::PointerPhase::down, {face.rect.right() - 3, face.rect.y + 3});
  pointer(ui::PointerPhase::up, {face.rect.right() - 3, face.rect.y + 3});
  root.flush();
  test::tap(root, node("button", "Play"));
  test::tap(root, node("preview", "Number slide"));
  // One entry per tap: a tap on the button or the preview inside the face must not open the
  // warm-up twice.
  EXPECT_EQ(opened, (std::vector<std::string>{"number_slide", "number_slide", "number_slide"}));
}

TEST_F(CardTest, PlayShowsAPlayIcon) {
  showCard();
  auto play = node("button", "Play");
  EXPECT_TRUE(test::showsIcon(root, play, DeskIcon::play, 18, desk::onAccent, {play.rect.x + 6, play.rect.y + play.rect.height / 2}));
}

struct OverlayTest : CardTest {
  void showOverlay(std::optional<WarmUp> initial) { show(warmUpOverlay({.initial = std::move(initial)}), {900, 900}); }
  // Slides a tile next to the blank; answers the tile moved.
  std::string slideOne() {
    auto blank = node("cell", "blank");
    ui::Point at = test::centreOf(blank);
    // One cell and a gap of 8 lead from the blank's centre to the centre of a neighbour.
    double step = blank.rect.width + 8;
    // At the board's edge the point falls outside and no tile contains it, so the next direction
    // is tried.
    for (ui::Point d : {ui::Point{step, 0}, ui::Point{-step, 0}, ui::Point{0, step}, ui::Point{0, -step}}) {
      for (const auto& n : root.semantics()) {
        if (n.role == "tile" && n.rect.contains(at + d)) {
          test::tap(root, n);
          return n.label;
        }
      }
    }
    return "";
  }
  std::vector<std::string> tiles() {
    std::vector<std::pair<double, std::string>> cells;
    for (const auto& n : root.semantics()) {
      // The key sorts by row and then by column as long as x stays below 10000: y 100, x 300 gives
      // 1000300 and comes before y 200, x 100 with 2000100. The blank is a "cell", so its place is
      // part of the result.
      if (n.role == "tile" || n.role == "cell") cells.push_back({n.rect.y * 10000 + n.rect.x, n.label});
    }
    std::sort(cells.begin(), cells.end());
    std::vector<std::string> out;
    for (auto& c : cells) out.push_back(c.second);
    return out;
  }
};

TEST_F(OverlayTest, WithoutInitialTheDaysWarmUp) {
  showOverlay(std::nullopt);
  EXPECT_TRUE(test::find(root, "pill selected", "Number slide"));
  EXPECT_TRUE(test::find(root, "pill", "Steady hand"));
  EXPECT_TRUE(test::find(root, "board", "number slide"));
}

TEST_F(OverlayTest, InitialWinsOverTheDay) {
  // The fixture's day would give Number slide, so the second entry shows that `initial` decides.
  showOverlay(kWarmUps()[1]);
  EXPECT_TRUE(test::find(root, "pill selected", "Steady hand"));
  EXPECT_TRUE(test::find(root, "board", "steady-hand-board"));
  EXPECT_TRUE(test::shows(root, "Trace the circle."));
}

TEST_F(OverlayTest, AwayAndBackGivesANewGame) {
  showOverlay(std::nullopt);
  // Without a move made first, a new game could not be told from the old one.
  ASSERT_NE(slideOne(), "");
  EXPECT_TRUE(test::shows(root, "1 move"));
  test::tap(root, node("pill", "Steady hand"));
  EXPECT_TRUE(test::find(root, "board", "steady-hand-board"));
  test::tap(root, node("pill", "Number slide"));
  EXPECT_TRUE(test::shows(root, "0 moves"));
}

TEST_F(OverlayTest, TappingTheSelectedPillKeepsTheGame) {
  showOverlay(std::nullopt);
  ASSERT_NE(slideOne(), "");
  auto board = tiles();
  test::tap(root, node("pill selected", "Number slide"));
  settle(Millis(200));
  EXPECT_TRUE(test::shows(root, "1 move"));
  EXPECT_EQ(tiles(), board);
}

}  // namespace
}  // namespace plumo::desk
