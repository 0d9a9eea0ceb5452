// The page's rail, ages and toggles, and what a board card shows and how long it plays.
#include "tutor/chat/conversation_rules.h"

#include <gtest/gtest.h>

#include <ctime>

namespace plumo::app {
namespace {

TEST(ConversationRules, TheRailNeedsAWideUncoveredWindow) {
  EXPECT_FALSE(showsThreadRail(719, false, false));
  EXPECT_TRUE(showsThreadRail(720, false, false));
  EXPECT_FALSE(showsThreadRail(1200, true, false));
  EXPECT_FALSE(showsThreadRail(1200, false, true));
  EXPECT_EQ(kRailWidth, 280);
}

TEST(ConversationRules, AgesReadInTheLargestWholeUnit) {
  const double now = 1.8e12;
  EXPECT_EQ(threadAge(now, now - 59'000), "now");
  EXPECT_EQ(threadAge(now, now - 90'000), "1m");
  EXPECT_EQ(threadAge(now, now - 25 * 3'600'000.0), "1d");
  EXPECT_EQ(threadAge(now, now - 5 * 3'600'000.0), "5h");
  std::tm march{};
  march.tm_year = 2026 - 1900;
  march.tm_mon = 2;
  march.tm_mday = 3;
  march.tm_hour = 12;
  march.tm_isdst = -1;
  const double updated = static_cast<double>(std::mktime(&march)) * 1000;
  EXPECT_EQ(threadAge(updated + 8 * 86'400'000.0, updated), "3/3");
}

TEST(ConversationRules, TheLinesToggleCountsLinesFromTwo) {
  EXPECT_FALSE(linesToggleText(1, false));
  EXPECT_EQ(linesToggleText(3, false), "\xE2\x8C\x84  full text  \xC2\xB7  3 lines");
  EXPECT_EQ(linesToggleText(3, true), "\xE2\x8C\x83  show less");
}

TEST(ConversationRules, DictationJoinsWithOneBlank) {
  EXPECT_EQ(withDictation("", "two"), "two");
  EXPECT_EQ(withDictation("one   ", "two"), "one two");
  EXPECT_EQ(withDictation("  ", "two"), "two");
}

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

TEST(ConversationRules, ACardWithoutASpanIsCompleteAtOnce) {
  auto v = boardCardView(boardOf({0, 100}, {}), cardOf(600, 600, 0, 0));
  EXPECT_EQ(v.replay.playMs, 0);
  EXPECT_EQ(boardClock(v.replay.playMs), "0:00");
  EXPECT_EQ(boardProgress(0, v.replay.playMs), 1.0);
  EXPECT_EQ(boardClock(125'000), "2:05");
}

TEST(ConversationRules, ACardOfALaterSessionShowsOnlyItsOwnSession) {
  auto board = boardOf({0, 2000, 2001, 3000}, {});
  auto card = cardOf(2000, 3000, 0, 0);
  card.boardStartMs = 2001;
  auto v = boardCardView(board, card);
  EXPECT_EQ(v.commands.size(), 2u);
  EXPECT_EQ(v.dimBefore, 0u);
}

}  // namespace
}  // namespace plumo::app
