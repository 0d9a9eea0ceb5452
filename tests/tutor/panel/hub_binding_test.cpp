// The tutor screens bound to a real state hub on the fake clock: they read its fields, hear its
// notifications and the tutor audio's countdown, and place nothing the caption rule gives away.
#include "tutor/panel/panel_hub.h"

#include <gtest/gtest.h>

#include "app/state/app_state.h"
#include "tutor/panel/closing_countdown.h"
#include "tests/tutor/panel/panel_fixture.h"

namespace plumo::tutor::test {
namespace {

// Builds the tutor screens on a real AppState that runs on the fixture's fake clock. The tests
// change fields of the state or call its audio object, let the screen catch up with settle, and
// read the result back from the semantics tree or the rendered pixels. A change made under a
// screen that is already up is announced with notifyListeners, unless the field or the audio
// object does its own notifying. The state is a member of the derived fixture, so it is destroyed
// before the clock it was built on, and after the base TearDown has swapped out the screen.
class HubBinding : public ScreenTest {
 protected:
  app::AppState state{clock};
};

TEST_F(HubBinding, ThePanelFollowsTheHubsFields) {
  show(buildAiPanel(state, [] {}, false));
  EXPECT_EQ(find("bubble column")->rect.width, 380);
  EXPECT_TRUE(shows("button", "Talk to Ruvo"));
  state.ruvoConnected = true;
  // The leading four-byte mark is not part of the question shown: it is dropped and "You: " goes
  // in front of "hi".
  state.chat.push_back(said("\xF0\x9F\x8E\xA4 hi", true));
  state.notifyListeners();
  settle();
  EXPECT_TRUE(shows("question", "You: hi"));
  EXPECT_TRUE(shows("button", "End call"));
  state.prompt = app::RuvoPrompt{.promptId = "", .kind = "quiz", .question = "Pick one", .choices = {"x", "y"}};
  state.promptRevealed = true;
  state.notifyListeners();
  settle();
  EXPECT_TRUE(shows("prompt card", "Pick one"));
  EXPECT_TRUE(shows("text", "QUICK CHECK"));
  // The height the panel publishes reaches the hub, and 0 once it is gone.
  settle(async::Millis(300));
  EXPECT_GT(state.ruvoPanelHeight, 0);
  root.setContent(ui::box({}));
  root.flush();
  settle();
  EXPECT_EQ(state.ruvoPanelHeight, 0);
}

TEST_F(HubBinding, TheWatchingAvatarFollowsThePenAndThePanelHearsItMove) {
  int heard = 0;
  auto unlisten = panelHubFor(state).listen([&] { ++heard; });
  state.penPosition.set(app::PenPoint{0.2, 0.5});
  // The count is checked before any settle, so setting the pen reaches the listener synchronously
  // and without a notifyListeners call.
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(panelViewOf(state).avatarScrub, std::nullopt);  // idle: the clock drives it
  state.ruvoConnected = true;
  // This stamp is real system time, not fake-clock time, so the avatar state asserted next does
  // not depend on advancing the clock.
  state.lastInkAt = std::chrono::system_clock::now();
  ASSERT_EQ(state.avatarState(), AvatarState::watch);
  // The scrub is the pen's x mirrored: 1 - 0.2 = 0.8. The -1 makes a missing scrub fail the
  // comparison instead of throwing.
  EXPECT_DOUBLE_EQ(panelViewOf(state).avatarScrub.value_or(-1), 0.8);
  unlisten();
  state.penPosition.set(std::nullopt);
  EXPECT_EQ(heard, 1);
  // Still connected, but without a pen position there is nothing to scrub to.
  EXPECT_EQ(panelViewOf(state).avatarScrub, std::nullopt);
}

TEST_F(HubBinding, ThePageCaptionShowsOnlyInThePageSlot) {
  state.replyMode = app::RuvoReplyMode::subtitle;
  state.subtitleText = "On the page";
  state.subtitleVisible = true;
  struct Case {
    bool tutorOpen;
    bool whiteboard;
    bool visible;
  } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    state.whiteboardVisible = c.whiteboard;
    show(ui::align(ui::Alignment::bottomCenter(), buildPageCaption(state, c.tutorOpen, 360)));
    settle(async::Millis(300));
    auto img = root.render();
    auto pill = find("subtitle bar", "On the page");
    // The pill is in the semantics tree in all three cases, hidden or not, so finding it proves
    // nothing about visibility; the rendered alpha below does.
    ASSERT_TRUE(pill);
    // Samples 8 units in from the pill's left edge at mid height; the top byte of the pixel is its
    // alpha.
    uint32_t alpha = img->pixel(static_cast<int>(pill->rect.x + 8), static_cast<int>(pill->rect.center().y)) >> 24;
    EXPECT_EQ(alpha > 0, c.visible) << c.tutorOpen << c.whiteboard;
  }
}

TEST_F(HubBinding, ThePagePromptCardIsTheClosedPanelsOnly) {
  EXPECT_EQ(buildPagePromptCard(state, false), nullptr);
  state.prompt = app::RuvoPrompt{.promptId = "", .kind = "choice", .question = "Ready?", .choices = {"Yes"}};
  EXPECT_EQ(buildPagePromptCard(state, false), nullptr);  // not revealed yet
  state.promptRevealed = true;
  // An open panel suppresses the page card even for a revealed prompt.
  EXPECT_EQ(buildPagePromptCard(state, true), nullptr);
  ui::El card = buildPagePromptCard(state, false);
  ASSERT_NE(card, nullptr);
  show(ui::align(ui::Alignment::bottomRight(), ui::box({.width = 360, .child = card})));
  EXPECT_TRUE(shows("prompt card", "Ready?"));
  EXPECT_TRUE(shows("text", "RUVO ASKS"));
}

TEST_F(HubBinding, TheCountdownFollowsTheTutorAudioAndATapRemovesItAtOnce) {
  ASSERT_TRUE(state.audio);
  show(buildTurnClosingOverlay(state));
  EXPECT_FALSE(shows("countdown"));
  state.audio->applyServerClosing(3000);
  settle();
  EXPECT_TRUE(shows("countdown", kKeepTalking));
  state.audio->clearServerClosing();
  settle();
  EXPECT_FALSE(shows("countdown"));
  state.audio->applyServerClosing(2000);
  settle();
  // tap settles with zero elapsed time, so the countdown has to vanish without the clock moving.
  tap("countdown", kKeepTalking);
  EXPECT_FALSE(shows("countdown"));
  // The tap also ends the closing in the audio object itself, not just on the screen.
  EXPECT_FALSE(state.audio->closing.value().active);
}

TEST_F(HubBinding, ACallThatCannotConnectSaysSo) {
  // No transport was started: the hub answers the wait with false at once.
  show(buildAiPanel(state, [] {}, false));
  settle(async::Millis(220));
  tap("button", "Talk to Ruvo");
  EXPECT_TRUE(shows("status", kCouldNotReach));
  settle(async::Millis(3500));
  EXPECT_FALSE(shows("status"));
  EXPECT_TRUE(shows("button", "Talk to Ruvo"));
}

}  // namespace
}  // namespace plumo::tutor::test
