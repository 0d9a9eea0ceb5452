// What the tutor panel shows for the state's values.
#include <gtest/gtest.h>

#include "tutor/panel/panel_model.h"

namespace plumo::tutor {
namespace {

using Items = std::vector<PanelItem>;

// Checks the plain functions behind the tutor panel, with values in and values out and no screen
// built. PanelInputs describes the connection, reply mode, subtitle and chat, and panelColumn
// turns it into an ordered list of items, so the tests compare both content and order. The inputs
// hold only a pointer to the chat, which is why each test keeps its vector alive beside them. The
// remaining tests cover widths, the connection message, the sliding subtitle and the countdown
// arithmetic.
app::ChatMessage said(std::string text, bool user) { return app::ChatMessage::line(std::move(text), user, 0); }

TEST(TutorPanel, BubbleColumnWidthFollowsTheInsetOrTheScreen) {
  EXPECT_EQ(ruvoPanelWidth(0, 1280) - kPanelControlsWidth, 380);
  // A nonzero inset takes over from the screen width: the same 1280 screen goes from 380 down to
  // 150.
  EXPECT_EQ(ruvoPanelWidth(300, 1280) - kPanelControlsWidth, 150);
  EXPECT_EQ(ruvoPanelWidth(0, 500) - kPanelControlsWidth, 310);
}

TEST(TutorPanel, ARevealedPromptHidesTheTutorsLinesButNotTheQuestion) {
  std::vector<app::ChatMessage> chat = {said("hello there", false), said("\xF0\x9F\x8E\xA4 hi", true)};
  PanelInputs in{.connected = true, .speaking = true, .replyMode = ReplyMode::subtitle, .subtitleText = "Let us see",
                 .subtitleVisible = true, .chat = &chat};
  EXPECT_EQ(panelColumn(in).items, (Items{PanelItem::subtitleBar, PanelItem::myQuestion, PanelItem::keyboard}));
  // The subtitle inputs stay set, so the card has to displace the bar by itself.
  in.promptRevealed = true;
  auto col = panelColumn(in);
  EXPECT_EQ(col.items, (Items{PanelItem::promptCard, PanelItem::myQuestion, PanelItem::keyboard}));
  EXPECT_EQ(col.myQuestion, "hi");  // shown after "You: "
}

TEST(TutorPanel, ReplyModeDecidesBubbleBarOrChip) {
  std::vector<app::ChatMessage> chat = {said("four", false)};
  struct Case {
    ReplyMode mode;
    Items items;
  } cases[] = {
      {ReplyMode::text, {PanelItem::tutorBubble, PanelItem::keyboard}},
      {ReplyMode::subtitle, {PanelItem::subtitleBar, PanelItem::keyboard}},
      {ReplyMode::off, {PanelItem::lastSaid, PanelItem::keyboard}},
  };
  for (const auto& c : cases) {
    PanelInputs in{.connected = true, .replyMode = c.mode, .subtitleText = "line", .subtitleVisible = true,
                   .chat = &chat};
    auto col = panelColumn(in);
    EXPECT_EQ(col.items, c.items) << static_cast<int>(c.mode);
    if (c.mode == ReplyMode::text) {
      // The live subtitle text wins over the last chat line, which here is "four".
      EXPECT_EQ(col.tutorLine, "line");
    }
  }
  // connected is left at its default; with typing on, the input is then the one item left,
  // whatever the chat holds.
  PanelInputs offline{.typing = true, .chat = &chat};
  EXPECT_EQ(panelColumn(offline).items, (Items{PanelItem::input}));
}

TEST(TutorPanel, ConnectionChangesFlashAfterTheFirstBuild) {
  ConnectionFlash flash;
  // The first call only records the state, so a panel built while connected announces nothing.
  EXPECT_FALSE(flash.observe(true));
  EXPECT_FALSE(flash.observe(true));
  EXPECT_EQ(flash.observe(false), std::optional<std::string>("Disconnected"));
  EXPECT_EQ(flash.observe(true), std::optional<std::string>("Connected"));
  EXPECT_EQ(ConnectionFlash::kMillis, 2200);
}

TEST(SubtitleBar, ALongLineEndsItsOverflowToTheLeft) {
  const double pill = subtitlePillWidth(400, 1280);
  EXPECT_EQ(pill, 400);
  // A width of 100 gives 140 but 400 gives just 400, so the pill is not simply the text plus a
  // fixed margin.
  EXPECT_EQ(subtitlePillWidth(100, 1280), 140);
  // The pill leaves its width less 36 for text, 364 here, so a 564 wide line overflows by 200 and
  // slides from 0 to -200 as progress goes from 0 to 1.
  const double wide = pill - 36 + 200;
  EXPECT_EQ(subtitleTextOffset(wide, pill, 0), 0);
  EXPECT_EQ(subtitleTextOffset(wide, pill, 0.5), -100);
  EXPECT_EQ(subtitleTextOffset(wide, pill, 1), -200);
  EXPECT_EQ(subtitleTextOffset(100, pill, 1), 0);  // a line that fits stays
}

TEST(TurnClosingCountdown, RunsDownOverTheClampedTime) {
  // A zero time becomes 1 ms, so the duration is never zero; the upper limit is one minute.
  EXPECT_EQ(countdownDurationMs(0), 1);
  EXPECT_EQ(countdownDurationMs(4000), 4000);
  EXPECT_EQ(countdownDurationMs(90000), 60000);
  EXPECT_EQ(countdownRing(0), 1);
  EXPECT_EQ(countdownRing(0.25), 0.75);
  // The ring is 1 minus the progress, held at 0 once progress passes 1.
  EXPECT_EQ(countdownRing(2), 0);
}

}  // namespace
}  // namespace plumo::tutor
