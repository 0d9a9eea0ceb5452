// The page's rail, ages and toggles, and what a board card shows and how long it plays.
#include "tutor/chat/conversation_rules.h"

#include <gtest/gtest.h>

#include <ctime>

namespace plumo::app {
namespace {

// Checks the rules behind the conversations page as plain functions, with no page mounted. The
// rail shows from 720 wide, and either flag hides it even at 1200. The board tests build a session
// with boardOf or tallBoard, pass it with a card to boardCardView, and check which commands show,
// which are dimmed, how long the clips play and which part of the board is framed. boardViewport
// then turns board units into painted pixels, with 1024 units across the width.
TEST(ConversationRules, TheRailNeedsAWideUncoveredWindow) {
  EXPECT_FALSE(showsThreadRail(719, false, false));
  EXPECT_TRUE(showsThreadRail(720, false, false));
  EXPECT_FALSE(showsThreadRail(1200, true, false));
  EXPECT_FALSE(showsThreadRail(1200, false, true));
  EXPECT_EQ(kRailWidth, 280);
}

// Units are cut down, not rounded: 90 seconds is 1m and 25 hours is 1d. Eight days is old enough
// to show the date instead.
TEST(ConversationRules, AgesReadInTheLargestWholeUnit) {
  const double now = 1.8e12;
  EXPECT_EQ(threadAge(now, now - 59'000), "now");
  EXPECT_EQ(threadAge(now, now - 90'000), "1m");
  EXPECT_EQ(threadAge(now, now - 25 * 3'600'000.0), "1d");
  EXPECT_EQ(threadAge(now, now - 5 * 3'600'000.0), "5h");
  std::tm march{};
  march.tm_year = 2026 - 1900;
  // Months count from 0 in std::tm, so 2 is March, and years count from 1900.
  march.tm_mon = 2;
  march.tm_mday = 3;
  march.tm_hour = 12;
  // A negative value lets mktime decide on daylight saving. The result is local time, at noon,
  // well away from a change of date.
  march.tm_isdst = -1;
  const double updated = static_cast<double>(std::mktime(&march)) * 1000;
  EXPECT_EQ(threadAge(updated + 8 * 86'400'000.0, updated), "3/3");
}

TEST(ConversationRules, TheLinesToggleCountsLinesFromTwo) {
  EXPECT_FALSE(linesToggleText(1, false));
  EXPECT_EQ(linesToggleText(3, false), "\xE2\x8C\x84  full text  \xC2\xB7  3 lines");
  EXPECT_EQ(linesToggleText(3, true), "\xE2\x8C\x83  show less");
}

// Blanks at the end of the draft are dropped before joining, so a draft of blanks alone adds no
// leading space.
TEST(ConversationRules, DictationJoinsWithOneBlank) {
  EXPECT_EQ(withDictation("", "two"), "two");
  EXPECT_EQ(withDictation("one   ", "two"), "one two");
  EXPECT_EQ(withDictation("  ", "two"), "two");
}

// Each command's x2 repeats its time, so a command can be told from the others. Clips start at
// 1000, 3000 and so on, whatever their lengths.
tutor::BoardSession boardOf(std::vector<int> times, std::vector<int> clipLengths) {
  tutor::BoardSession s;
  std::vector<tutor::TimedCmd> cmds;
  for (int t : times) cmds.push_back({t, tutor::DrawCmd_Line{.x2 = static_cast<double>(t)}});
  std::vector<tutor::BoardClip> clips;
  for (size_t i = 0; i < clipLengths.size(); ++i)
    clips.push_back(tutor::BoardClip{1000.0 + 2000.0 * static_cast<double>(i), {1}, "c", clipLengths[i]});
  s.cmds = std::make_shared<const std::vector<tutor::TimedCmd>>(std::move(cmds));
  s.clips = std::make_shared<const std::vector<tutor::BoardClip>>(std::move(clips));
  return s;
}

ChatMessage cardOf(double from, double to, int clipFrom, int clipTo) {
  ChatMessage m;
  m.text = "Ruvo explained this";
  m.boardFromMs = from;
  m.boardToMs = to;
  m.clipFrom = clipFrom;
  m.clipTo = clipTo;
  return m;
}

// The playing time is the sum of the card's clips, 3000 + 4000 = 7000, not the 8000 of board time
// between its ends. Commands at 500 and 1000 are not later than the start, so two are dimmed.
TEST(ConversationRules, ACardPlaysForItsClipsAndDimsEarlierWriting) {
  auto board = boardOf({500, 1000, 4000, 9000}, {3000, 4000});
  auto v = boardCardView(board, cardOf(1000, 9000, 0, 2));
  EXPECT_EQ(v.replay.playMs, 7000);
  EXPECT_EQ(boardClock(v.replay.playMs), "0:07");
  EXPECT_EQ(v.commands.size(), 4u);
  EXPECT_EQ(v.dimBefore, 2u);  // drawn at or before the turn's start: at 26 %
  EXPECT_EQ(kDimmedOpacity, 0.26);
  EXPECT_EQ(boardProgress(3500, v.replay.playMs), 0.5);

  auto first = boardCardView(board, cardOf(0, 1000, 0, 9));  // clip range clamped to the list
  EXPECT_EQ(first.dimBefore, 0u);
  EXPECT_EQ(first.clips.size(), 2u);
}

// With nothing to play, progress is 1 and not 0 divided by 0, so the card appears finished.
TEST(ConversationRules, ACardWithoutASpanIsCompleteAtOnce) {
  auto v = boardCardView(boardOf({0, 100}, {}), cardOf(600, 600, 0, 0));
  EXPECT_EQ(v.replay.playMs, 0);
  EXPECT_EQ(boardClock(v.replay.playMs), "0:00");
  EXPECT_EQ(boardProgress(0, v.replay.playMs), 1.0);
  EXPECT_EQ(boardClock(125'000), "2:05");
}

// The start at 2001 removes the commands at 0 and 2000 altogether. Without it they would show
// dimmed, being no later than the card's start of 2000.
TEST(ConversationRules, ACardOfALaterSessionShowsOnlyItsOwnSession) {
  auto board = boardOf({0, 2000, 2001, 3000}, {});
  auto card = cardOf(2000, 3000, 0, 0);
  card.boardStartMs = 2001;
  auto v = boardCardView(board, card);
  EXPECT_EQ(v.commands.size(), 2u);
  EXPECT_EQ(v.dimBefore, 0u);
}

// Three turns, each writing a line lower on the board: 100, 900 and 1700 units down.
tutor::BoardSession tallBoard() {
  tutor::BoardSession s;
  std::vector<tutor::TimedCmd> cmds;
  for (int i = 0; i < 3; ++i)
    cmds.push_back({1000 * (i + 1), tutor::DrawCmd_Line{.x1 = 100, .y1 = 100.0 + 800 * i, .x2 = 900, .y2 = 100.0 + 800 * i,
                                                        .sw = 20}});
  s.cmds = std::make_shared<const std::vector<tutor::TimedCmd>>(std::move(cmds));
  return s;
}

TEST(ConversationRules, ACardFramesItsOwnTurnsWriting) {
  struct Case {
    double from, to, top;
  } cases[] = {{0, 1000, 0}, {1000, 2000, 679.2}, {2000, 3000, 1479.2}};  // at least 268.8 units above 48 below
  // The window ends 48 units below the turn's line: for the line at 900 that is 948, and 948 -
  // 268.8 = 679.2. For the first line the same sum is negative and is held at 0.
  for (const auto& c : cases) {
    auto v = boardCardView(tallBoard(), cardOf(c.from, c.to, 0, 0));
    EXPECT_NEAR(v.window.top, c.top, 1e-9) << "turn ending at " << c.to;
    // The viewport of a card 512 px wide (half a unit a pixel) starts at that window.
    auto port = boardViewport(v.commands, 512, 400, false, v.window);
    EXPECT_NEAR(port.offset, c.top / 2, 1e-9) << "turn ending at " << c.to;
  }
}

TEST(ConversationRules, AViewportStaysOnTheBoardAndFollowsTheNewestWriting) {
  const auto cmds = [] {
    std::vector<tutor::DrawCmd> out;
    for (const auto& c : *tallBoard().cmds) out.push_back(c.c);
    return out;
  }();
  // The board: 1700 + 48 units, painted 874 px high at 512 px wide.
  struct Case {
    bool follow;
    std::optional<tutor::BoardWindow> window;
    double cap, height, offset;
  } cases[] = {
      {true, std::nullopt, 336, 336, 874 - 336},                     // the newest writing at the bottom
      {true, std::nullopt, 2000, 874, 0},                            // a board under the cap shows whole
      {false, std::nullopt, 2000, 384, 0},                           // no window: the top 768 units
      {false, tutor::BoardWindow{400, 1600}, 336, 200, 874 - 200},  // a window past the end is pulled back
      {false, tutor::BoardWindow{400, -50}, 336, 200, 0},
  };
  // At 512 pixels the scale is one half, so 1748 units paint 874 pixels. The window 400 high at
  // 1600 would start at pixel 800, but its 200 pixels must end by 874, so it starts at 674.
  for (const auto& c : cases) {
    auto v = boardViewport(cmds, 512, c.cap, c.follow, c.window);
    EXPECT_DOUBLE_EQ(v.boardHeight, 1748);
    EXPECT_DOUBLE_EQ(v.painted, 874);
    EXPECT_DOUBLE_EQ(v.height, c.height) << "cap " << c.cap;
    EXPECT_DOUBLE_EQ(v.offset, c.offset) << "cap " << c.cap;
  }
  EXPECT_DOUBLE_EQ(boardViewportCap(800), 336);
  // The cap is 0.42 of the window's height, 336 for 800, and the width is 4/3 of that, 448. For a
  // height of 2000 the same sum gives 1120, which is limited to 720.
  EXPECT_DOUBLE_EQ(boardCardWidth(800), 448);
  EXPECT_DOUBLE_EQ(boardCardWidth(2000), 720);
}

}  // namespace
}  // namespace plumo::app
