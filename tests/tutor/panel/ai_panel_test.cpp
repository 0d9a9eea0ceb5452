// The tutor panel on a headless root: what its bubble column shows for the hub's values, its
// width, the status flashes, and what its controls call.
#include "tutor/panel/ai_panel.h"

#include <gtest/gtest.h>

#include "tutor/panel/tutor_bubbles.h"
#include "tests/tutor/panel/panel_fixture.h"

namespace plumo::tutor::test {
namespace {

using app::RuvoReplyMode;

// Tests set fake.view before open(), or edit it through change() once the panel is up, so that the
// panel is told about the new value.
class Panel : public ScreenTest {
 protected:
  void open(ui::Size view = {1280, 800}) {
    show(aiPanel({.hub = fake.hub(), .onClose = [this] { ++closed; }}), view);
    settle(async::Millis(220));  // risen into place: taps land where the semantics say
  }
  void change(const std::function<void(PanelView&)>& edit) {
    // The edit comes before the notification, because listeners read the view when they are
    // called.
    edit(fake.view);
    fake.notify();
    settle();
  }
  std::vector<std::string> bubbles() {
    std::vector<std::string> out;
    // The list follows the order of the semantics nodes, so comparing it with an expected list
    // checks the order of the bubbles as well as their presence. Nodes of other roles are left
    // out.
    for (const auto& n : root.semantics())
      for (const char* role : {"prompt card", "tutor bubble", "subtitle bar", "last said", "status", "question"})
        if (n.role == role) out.push_back(n.role);
    return out;
  }
  // Hub calls are recorded as text in calls, and a connection stays pending in connects until the
  // test resolves it.
  FakeHub fake;
  int closed = 0;
};

TEST_F(Panel, BubbleColumnIsAsWideAsTheScreenOrTheInsetAllows) {
  struct Case {
    double inset;
    ui::Size view;
    double width;
  } cases[] = {{0, {1280, 800}, 380}, {300, {1280, 800}, 150}, {0, {500, 800}, 310}};
  for (const Case& c : cases) {
    fake.inset = c.inset;
    open(c.view);
    auto column = find("bubble column");
    ASSERT_TRUE(column);
    EXPECT_EQ(column->rect.width, c.width) << c.inset << " " << c.view.width;
    // The panel sits 22 px inside the bottom right corner, the avatar outermost.
    auto avatar = find("avatar");
    ASSERT_TRUE(avatar);
    // On the 1280 by 800 view this puts the avatar's right edge at 1258 and its bottom at 778.
    EXPECT_EQ(avatar->rect.right(), c.view.width - kPanelEdgeGap);
    EXPECT_EQ(avatar->rect.bottom(), c.view.height - kPanelEdgeGap);
    EXPECT_LT(column->rect.right(), avatar->rect.x);
  }
}

TEST_F(Panel, ARevealedPromptHidesTheTutorsLinesButNotTheQuestion) {
  fake.chat = {said("Let us look at fractions", false), said("\xF0\x9F\x8E\xA4 hi", true)};
  fake.view.connected = true;
  fake.view.speaking = true;
  fake.view.subtitleText = "Let us look at fractions";
  fake.view.subtitleVisible = true;
  for (RuvoReplyMode mode : {RuvoReplyMode::text, RuvoReplyMode::subtitle, RuvoReplyMode::off}) {
    fake.view.replyMode = mode;
    // The previous round left a revealed prompt in the shared view, so it is cleared before the
    // next mode is opened.
    fake.view.prompt.reset();
    fake.view.promptRevealed = false;
    open();
    EXPECT_FALSE(shows("prompt card"));
    // Two are the tutor's line, in whichever form the mode gives it, and the student's question.
    EXPECT_EQ(bubbles().size(), 2u) << root.semanticDump();
    change([](PanelView& v) {
      v.prompt = app::RuvoPrompt{.promptId = "p", .kind = "quiz", .question = "Which is bigger?", .choices = {"1/2", "1/3"}};
      v.promptRevealed = true;
    });
    EXPECT_EQ(bubbles(), (std::vector<std::string>{"prompt card", "question"})) << static_cast<int>(mode);
  }
}

TEST_F(Panel, ReplyModeDecidesBubbleBarOrChip) {
  fake.chat = {said("Four", false)};
  fake.view.connected = true;
  fake.view.subtitleText = "Four";
  fake.view.subtitleVisible = true;
  struct Case {
    RuvoReplyMode mode;
    const char* shown;
  } cases[] = {{RuvoReplyMode::text, "tutor bubble"}, {RuvoReplyMode::subtitle, "subtitle bar"}, {RuvoReplyMode::off, "last said"}};
  for (const Case& c : cases) {
    fake.view.replyMode = c.mode;
    open();
    // The whole list is compared, so the forms belonging to the other two modes must be absent
    // too.
    EXPECT_EQ(bubbles(), std::vector<std::string>{c.shown}) << c.shown;
  }
  // On the whiteboard the caption is the board's: the chip stands in for it here.
  fake.view.replyMode = RuvoReplyMode::subtitle;
  // The same mode gave the subtitle bar in the loop above; only this flag turns it into the chip.
  fake.view.whiteboardShown = true;
  open();
  EXPECT_EQ(bubbles(), std::vector<std::string>{"last said"});
}

TEST_F(Panel, ASpokenLineShowsAfterYouWithoutItsMark) {
  fake.chat = {said("Hello!", false), said("\xF0\x9F\x8E\xA4 hi", true)};
  fake.view.connected = true;
  fake.view.replyMode = RuvoReplyMode::off;
  open();
  EXPECT_TRUE(shows("question", "You: hi")) << root.semanticDump();
  // The four leading bytes are the UTF-8 microphone sign. studentsLastLine drops it with the blank
  // after it, and the bubble puts You: in front. With no line from the student there is no value
  // at all.
  EXPECT_EQ(studentsLastLine(fake.chat), "hi");
  EXPECT_EQ(studentsLastLine({said("Hello!", false)}), std::nullopt);
  // Once the tutor answers and is quiet, the question goes.
  fake.chat.push_back(said("Hi there", false));
  // The edit is empty because the chat lives outside the view; the call is here only to notify the
  // panel.
  change([](PanelView&) {});
  EXPECT_FALSE(shows("question"));
}

TEST_F(Panel, ADisconnectFlashesForTwoSecondsAndTheFirstBuildNothing) {
  fake.view.connected = true;
  open();
  // Being connected at the first build is not a change, so it must not flash.
  settle(async::Millis(1));
  EXPECT_FALSE(shows("status"));
  change([](PanelView& v) { v.connected = false; });
  settle(async::Millis(0));
  EXPECT_TRUE(shows("status", "Disconnected"));
  // The boundary is tested from both sides: the flash is still up after 2199 ms and gone one
  // millisecond later.
  settle(async::Millis(2199));
  EXPECT_TRUE(shows("status", "Disconnected"));
  settle(async::Millis(1));
  EXPECT_FALSE(shows("status"));
  change([](PanelView& v) { v.connected = true; });
  settle();
  EXPECT_TRUE(shows("status", "Connected"));
}

TEST_F(Panel, AFailedConnectionSaysSoAndLeavesThePanelUsable) {
  open();
  tap("button", "Talk to Ruvo");
  tap("button", "Talk to Ruvo");
  // The second tap falls while the first connection is pending and must not start another.
  EXPECT_EQ(fake.calls, std::vector<std::string>{"connect greet"});
  EXPECT_TRUE(shows("status", kConnectingText));
  fake.connects.back().resolve(false);
  settle();
  EXPECT_TRUE(shows("status", kCouldNotReach));
  // The failure text stays longer than the disconnect flash: still there at 3499 ms, gone at 3500.
  settle(async::Millis(3499));
  EXPECT_TRUE(shows("status", kCouldNotReach));
  settle(async::Millis(1));
  EXPECT_FALSE(shows("status"));
  // The call control does not open the microphone: it only appears once connected.
  EXPECT_FALSE(shows("button", "Unmute"));
}

TEST_F(Panel, TypedTextIsSentOnceConnectedAndTheFieldCleared) {
  open();
  tap("button", "Type to Ruvo");
  auto placed = root.nativeFields().placed();
  ASSERT_EQ(placed.size(), 1u);
  // Typing is simulated through the field's controller: the text is set and onSubmitted called by
  // hand, with the tree settled after each submit.
  auto field = placed[0].props->controller;
  field->setText("   ");
  field->onSubmitted(field->text());
  settle();
  EXPECT_TRUE(fake.calls.empty());  // blank input sends nothing
  field->setText("  hello  ");
  field->onSubmitted(field->text());
  settle();
  // Submitting while disconnected first connects, and without the greet that the call button asks
  // for. The text waits until the connection resolves.
  ASSERT_EQ(fake.calls, std::vector<std::string>{"connect"});
  // The view has to say connected before the pending connect is resolved, since the waiting send
  // carries on from there.
  fake.view.connected = true;
  fake.connects.back().resolve(true);
  settle();
  // The text is trimmed before sending, and the field is emptied once it has gone out.
  EXPECT_EQ(fake.calls.back(), "send hello");
  EXPECT_EQ(field->text(), "");
  tap("button", "Hide");
  EXPECT_TRUE(shows("button", "Type to Ruvo"));
}

TEST_F(Panel, AConnectionThatEndsAfterThePanelClosedTouchesNothing) {
  open();
  tap("button", "Talk to Ruvo");
  // Replacing the content removes the panel while its connection is still pending, so the result
  // arrives with nothing left to show it.
  root.setContent(ui::box({}));
  settle();
  fake.connects.back().resolve(false);
  // Runs past the 3500 ms of the failure text, so a timer left behind by the closed panel would
  // also fire within the test.
  settle(async::Millis(4000));
  EXPECT_FALSE(shows("status"));
  // Gone: the published height went back to 0.
  ASSERT_FALSE(fake.heights.empty());
  EXPECT_EQ(fake.heights.back(), 0);
}

TEST_F(Panel, PublishesItsHeight) {
  open();
  settle(async::Millis(300));
  ASSERT_FALSE(fake.heights.empty());
  EXPECT_GE(fake.heights.back(), kAvatarSize);
}

TEST_F(Panel, ControlsCallTheHub) {
  fake.view.connected = true;
  fake.view.prompt = app::RuvoPrompt{.promptId = "", .kind = "poll", .question = "How do you learn best?", .choices = {"a", "b", "c", "d"}};
  fake.view.promptRevealed = true;
  open();
  // Choices are reported by their index from 0, so c gives answer 2.
  tap("option", "c");
  tap("button", "Unmute");
  tap("button", "Replies: subtitle");
  tap("button", "End call");
  tap("button", "Close");
  // Five taps give four hub calls: Close goes to onClose and is counted in closed.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"answer 2", "toggleMic", "cycleReplyMode", "disconnect"}));
  EXPECT_EQ(closed, 1);
}

TEST_F(Panel, TheCameraControlTopsTheClusterWhileConnected) {
  int opened = 0;
  PanelHub hub = fake.hub();
  // The hub is changed before the panel is built, so this test shows the panel itself instead of
  // using open(). The co_return makes the lambda a coroutine, as the Task return type requires.
  hub.showPage = [&](ui::UiRoot&) -> async::Task<void> {
    ++opened;
    co_return;
  };
  show(aiPanel({.hub = hub, .onClose = [] {}}), {1280, 800});
  settle(async::Millis(220));
  EXPECT_FALSE(shows("button", "Show Ruvo the page")) << "not connected";
  change([](PanelView& v) { v.connected = true; });
  ASSERT_TRUE(shows("button", "Show Ruvo the page"));
  // A smaller y is higher on the screen. If the microphone were not found, micY would stay at -1
  // and the comparison would fail.
  double cameraY = -1, micY = -1;
  for (const auto& n : root.semantics()) {
    if (n.label == "Show Ruvo the page") cameraY = n.rect.y;
    if (n.label == "Unmute") micY = n.rect.y;
  }
  EXPECT_LT(cameraY, micY) << "camera, then microphone, then call";
  tap("button", "Show Ruvo the page");
  EXPECT_EQ(opened, 1);
}

TEST_F(Panel, TheMicrophoneTurnsIntoTheCountdownOnlyWhileOpen) {
  fake.view.connected = true;
  // The countdown is already running here, but with the microphone shut the ordinary button must
  // stay.
  fake.view.closing = {.active = true, .remainingMs = 4000};
  open();
  EXPECT_TRUE(shows("button", "Unmute"));
  EXPECT_FALSE(shows("button", kTapToKeepTalking));
  change([](PanelView& v) { v.micOpen = true; });
  EXPECT_FALSE(shows("button", "Mute"));
  tap("button", kTapToKeepTalking);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"extendTurn"});
  change([](PanelView& v) { v.closing = TurnClosing::inactive(); });
  EXPECT_TRUE(shows("button", "Mute"));
}

TEST_F(Panel, TheLastSaidChipExpandsOnATap) {
  fake.view.connected = true;
  fake.view.replyMode = RuvoReplyMode::off;
  std::string longLine;
  // Eighty words are meant to overfill the collapsed chip, so that expanding it has more text to
  // reveal.
  for (int i = 0; i < 80; ++i) longLine += "word" + std::to_string(i) + " ";
  fake.chat = {said(longLine, false)};
  open();
  auto collapsed = find("last said");
  ASSERT_TRUE(collapsed);
  EXPECT_LE(collapsed->rect.height, kLastSaidCollapsedHeight);
  tap("button", "RUVO SAID");
  settle(async::Millis(200));
  auto expanded = find("last said");
  ASSERT_TRUE(expanded);
  EXPECT_GT(expanded->rect.height, collapsed->rect.height);
  EXPECT_LE(expanded->rect.height, kLastSaidExpandedHeight);
}

}  // namespace
}  // namespace plumo::tutor::test
