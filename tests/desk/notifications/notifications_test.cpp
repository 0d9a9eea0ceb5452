// The notifications screen on a real state and the fake learning service: the notices, what a
// notice leads to, dismissing, the error surfaces, and the tutor's prompt card.
#include "desk/notifications/notifications.h"

#include <gtest/gtest.h>

#include "app/bridge/engine_calls.h"
#include "tests/desk/plan/panel_fixture.h"
#include "ui/layout.h"

namespace plumo::desk {
namespace {

// A course id is set in advance, so the screen asks for the notices of course 7, the path the
// tests answer on the fake service. What the screen opens is recorded by name in opened instead of
// being shown.
struct NotificationsTest : test::PanelTest {
  NotificationsTest() {
    state.resolvedCourseId = 7;
    state.profileGoal = "jee";
  }
  // Each way out of the screen adds one entry to opened, in order, and a lesson adds its item id
  // too. Answers and sign-in state must be set up before this call, because showing the screen
  // starts the loading.
  ui::UiRoot& open() {
    return show(notificationsOverlay({.state = &state,
                                      .onOpenExam = [this] { opened.push_back("exam"); },
                                      .onOpenLesson = [this](int64_t id) { opened.push_back("lesson " + std::to_string(id)); },
                                      .onOpenDiagnostic = [this] { opened.push_back("diagnostic"); },
                                      .onOpenTutor = [this] { opened.push_back("tutor"); },
                                      .onOpenTodos = [this] { opened.push_back("todos"); },
                                      .onSignIn = [this] { opened.push_back("sign in"); }}));
  }
  // The offline block in its own words, with a retry that asks again.
  void expectOffline() {
    open();
    // Waiting for the end of loading together with the text keeps a half-loaded screen from
    // passing. The checks that follow rule out the empty list and the sign-in block, which would
    // give the wrong reason for having no notices.
    ASSERT_TRUE(until([&] { return !state.notificationsLoading && showsText("You're offline"); })) << root->semanticDump();
    EXPECT_TRUE(showsText("Check your connection and try again."));
    EXPECT_FALSE(showsText("You're all caught up."));
    EXPECT_FALSE(showsText("Sign in to continue"));
    ASSERT_TRUE(test::find(*root, "button", "Try again"));
    tapNode("button", "Try again");
    EXPECT_TRUE(until([&] { return !state.notificationsLoading && showsText("You're offline"); }));
  }
  std::vector<std::string> opened;
};

TEST_F(NotificationsTest, OnlyTheFirstIsHighlightedAndEachLeadsToItsScreen) {
  fake.on("GET /api/v1/courses/7/notifications", 200, R"({"notifications": [
      {"id": "a", "kind": "result", "title": "Your mock", "action": "exam"},
      {"id": "b", "kind": "reminder", "title": "Read on", "action": "lesson"},
      {"id": "c", "title": "A lesson", "action": "lesson", "itemId": 42},
      {"id": "d", "title": "Odd", "action": "somewhere"}]})");
  open();
  // Four notices arrive, but the first has a role of its own, "notice highlighted", so only three
  // nodes carry the plain role. The count label covers all four.
  ASSERT_TRUE(until([&] { return nodes("notice").size() == 3; }));
  EXPECT_EQ(labelOf("notice highlighted"), "Your mock");
  EXPECT_EQ(labelOf("count"), "4 new");
  size_t startNow = 0;
  // Adding the comparison counts the matching labels: only one notice may offer "Start now".
  for (const auto& n : root->semantics()) startNow += n.label == "Start now";
  EXPECT_EQ(startNow, 1u);
  tapNode("notice highlighted", "Your mock");
  tapNode("notice", "Read on");  // a lesson without an item does nothing
  tapNode("notice", "A lesson");
  tapNode("notice", "Odd");
  // Four taps leave two entries: the lesson without an item id and the action "somewhere" lead
  // nowhere.
  EXPECT_EQ(opened, (std::vector<std::string>{"exam", "lesson 42"}));
  EXPECT_EQ(state.notifications.size(), 4u);  // opening neither dismisses nor marks seen
  EXPECT_TRUE(state.seenNotificationIds.empty());
}

TEST_F(NotificationsTest, DismissingTheLastLeavesAllCaughtUp) {
  fake.on("GET /api/v1/courses/7/notifications", 200, R"({"notifications": [{"id": "n1", "title": "one"}]})");
  open();
  ASSERT_TRUE(until([&] { return !nodes("notice highlighted").empty(); }));
  tapNode("button", "Dismiss one");
  EXPECT_TRUE(showsText("You're all caught up."));
  // The dismissed id is kept in the preferences, not just removed from the list on screen.
  EXPECT_EQ(state.preferences->getStringList("notif_dismissed"), std::vector<std::string>{"n1"});
}

TEST_F(NotificationsTest, TheNoticeThatBecomesFirstChangesItsLookOver140Ms) {
  fake.on("GET /api/v1/courses/7/notifications", 200, R"({"notifications": [
      {"id": "a", "kind": "result", "title": "one"}, {"id": "b", "kind": "result", "title": "two"}]})");
  open();
  ASSERT_TRUE(until([&] { return nodes("notice").size() == 1; }));
  // Reads the decoration from the element behind a semantic node, so the test sees the colour in
  // force at that moment of the animation. A node that is not found gives a default decoration; if
  // both were missing, the colours would be equal and the ASSERT_NE below would stop the test.
  auto look = [&](const std::string& role, const std::string& label) {
    auto n = test::find(*root, role, label);
    const ui::BoxProps* b = n && n->source ? ui::boxPropsOf(*n->source) : nullptr;
    return b ? b->decoration : ui::Decoration{};
  };
  ui::Decoration lit = look("notice highlighted", "one"), plain = look("notice", "two");
  ASSERT_NE(lit.color, plain.color);
  tapNode("button", "Dismiss one");
  // Running due work and flushing without advancing the clock shows the first frame. The role has
  // already moved to "two", but its colour must still be the plain one.
  clock.runDue();
  root->flush();
  EXPECT_EQ(look("notice highlighted", "two").color, plain.color) << "no jump";
  // 140 ms is the whole length of the change, so the colour and border must now match exactly what
  // "one" had while it was first.
  clock.advance(async::Millis(140));
  root->flush();
  ui::Decoration now = look("notice highlighted", "two");
  EXPECT_EQ(now.color, lit.color);
  EXPECT_EQ(now.borderColor, lit.borderColor);
  EXPECT_DOUBLE_EQ(now.borderWidth, 1.4);
}

TEST_F(NotificationsTest, SignedOutShowsTheSignInSurface) {
  // Signing out comes before opening, so the very first load already meets the signed-out state.
  signOut();
  open();
  ASSERT_TRUE(until([&] { return !state.notificationsLoading && test::find(*root, "button", "Sign in with Google").has_value(); }));
  // The block's own words, not the hub's text.
  EXPECT_TRUE(test::shows(*root, "Sign in to continue"));
  EXPECT_FALSE(test::shows(*root, "sign in for reminders")) << root->semanticDump();
  tapNode("button", "Sign in with Google");
  EXPECT_EQ(opened, std::vector<std::string>{"sign in"});
}

TEST_F(NotificationsTest, ASignInThatCannotConnectShowsOfflineWithARetry) {
  googleUnreachable();
  expectOffline();
}

TEST_F(NotificationsTest, AServiceThatIsDownShowsOfflineNotAllCaughtUp) {
  // Removes the course the fixture set, so the screen starts without a known course as well as
  // without a service. That must still end in the offline block, not in an empty list that looks
  // like good news.
  state.resolvedCourseId.reset();
  serviceDown();
  expectOffline();
}

TEST_F(NotificationsTest, ItsOwnNudgeLeadsToTheToDos) {
  // One entry is open and one is done, so the text counts 1. The service returns no notices, which
  // shows that this one is made from the local list; as the only notice it is also the highlighted
  // one.
  state.preferences->setString("local_todos", R"([{"t":"a","d":false},{"t":"b","d":true}])");
  fake.on("GET /api/v1/courses/7/notifications", 200, R"({"notifications": []})");
  open();
  ASSERT_TRUE(until([&] { return !nodes("notice highlighted").empty(); }));
  EXPECT_TRUE(showsText("1 thing still on your checklist."));
  tapNode("notice highlighted", "Today's plan");
  EXPECT_EQ(opened, std::vector<std::string>{"todos"});
}

TEST(NotificationRules, KindsGiveTintsAndIcons) {
  const app::MockPalette& pal = app::lightPalette;
  NoticeStyle nudge = noticeStyle("nudge", pal);
  EXPECT_EQ(nudge.tint, ui::Color(0xFFC77B8B));
  EXPECT_EQ(nudge.iconColour, ui::Color(0xFFB05F72));
  EXPECT_EQ(nudge.icon, PlanIcon::replay);
  EXPECT_EQ(noticeStyle("result", pal).tint, pal.teal);
  EXPECT_EQ(noticeStyle("reminder", pal).iconColour, pal.accentDeep);
  EXPECT_EQ(noticeStyle("reminder", pal).icon, PlanIcon::assignment);
  // A kind without a style of its own gets the lightbulb, so an unfamiliar kind from the service
  // still has an icon.
  EXPECT_EQ(noticeStyle("news", pal).icon, PlanIcon::lightbulb);
}

TEST_F(NotificationsTest, ThePromptCardShowsOnceRevealedAndAnswersByIndex) {
  fake.on("GET /api/v1/courses/7/notifications", 200, R"({"notifications": []})");
  open();
  state.handleRuvoEvent(bridge::RuvoControl{R"({"type":"prompt","promptId":"p1","question":"2 + 2?","choices":[2,4]})"});
  root->flush();
  // The prompt is held back at first, so a flush alone must not show the card; it is there once
  // 2000 ms have passed.
  EXPECT_TRUE(nodes("prompt").empty());  // not revealed yet
  clock.advance(async::Millis(2000));
  root->flush();
  ASSERT_EQ(nodes("prompt").size(), 1u);
  // The choices arrive as numbers and are shown as text. The first one is the primary button, the
  // other a plain one.
  EXPECT_EQ(labelOf("button primary"), "2");
  EXPECT_TRUE(test::find(*root, "button", "4"));
  tapNode("button", "4");
  // Answering clears the prompt, which removes the card, and puts the chosen text into the chat as
  // its last message.
  EXPECT_FALSE(state.prompt);
  ASSERT_FALSE(state.chat.empty());
  EXPECT_EQ(state.chat.back().text, "4");
  EXPECT_TRUE(nodes("prompt").empty());
}

}  // namespace
}  // namespace plumo::desk
