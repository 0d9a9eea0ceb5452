// The coach's tutor link: the discussion through the screen (connected, signed out,
// unreachable), the page context through the real state to the fake tutor (once per change,
// never for a question since left), and the pure rules of drawn marks and margin notes.
#include "desk/coach/coach_tutor.h"

#include <gtest/gtest.h>
#include <algorithm>

#include "tests/desk/coach/coach_fixture.h"

namespace plumo::desk::test {
namespace {

using Millis = async::Millis;
constexpr const char* kText = "Heat flows from the hot body to the cold one.";

app::CommittedStroke strokeAt(double x, double y, app::BrushTool tool = app::BrushTool::pen) {
  app::CommittedStroke s;
  s.tool = tool;
  for (int i = 0; i < 5; ++i) s.points.push_back({x + i * 4, y, 1});
  return s;
}
QuestionAnnot free(double x, double y, std::optional<std::string> block = std::nullopt,
                   app::BrushTool tool = app::BrushTool::pen) {
  return QuestionAnnot(app::makeStroke(strokeAt(x, y, tool)), std::move(block));
}
QuestionAnnot underline(int start, int end) {
  return QuestionAnnot(app::makeStroke(strokeAt(100, 40)), std::string("q5/prompt"), start, end, app::Rect{100, 30, 200, 40});
}

TEST(CoachTutorRules, NotesBySideInOrderWithoutErasersMarksOrOtherBlocks) {
  app::Rect block{100, 0, 400, 50};
  std::vector<QuestionAnnot> ink = {free(500, 10),                 // right (centre 508)
                                    free(20, 10, "q5/prompt"),     // left
                                    free(200, 10),                 // over
                                    free(30, 10),                  // left again
                                    free(200, 10, std::nullopt, app::BrushTool::eraser),
                                    free(200, 10, "q9/prompt"),    // another block
                                    underline(0, 4)};
  auto groups = coachMarginGroups(ink, "q5/prompt", block);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].side, "left");
  EXPECT_EQ(groups[0].strokes.size(), 2u);
  EXPECT_EQ(groups[1].side, "over");
  EXPECT_EQ(groups[1].strokes.size(), 1u);
  EXPECT_EQ(groups[2].side, "right");
  // Without the block's rectangle every note is beside it.
  auto beside = coachMarginGroups(ink, "q5/prompt", std::nullopt);
  ASSERT_EQ(beside.size(), 1u);
  EXPECT_EQ(beside[0].side, "beside");
  EXPECT_EQ(beside[0].strokes.size(), 4u);
  // Eraser passes alone give nothing.
  EXPECT_TRUE(coachMarginGroups({free(20, 10, std::nullopt, app::BrushTool::eraser)}, "q5/prompt", block).empty());
}

TEST(CoachTutorRules, DrawnMarksAreWholeWordsAndTheSignatureJoinsThem) {
  // Cut mid-word at both ends: "eat fl" keeps "Heat" and drops "flows"; "he hot" keeps "the".
  auto marks = coachDrawnMarks({underline(1, 7), underline(17, 23), free(5, 5, "q5/prompt")}, kText);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].phrase, "Heat");
  EXPECT_EQ(marks[0].anchor, "q5/prompt");
  EXPECT_EQ(marks[1].phrase, "the hot");
  EXPECT_EQ(coachContextSignature("q5/prompt", "hot", marks, {{"left", "why"}, {"over", "Q"}}),
            "q5/prompt|hot|Heat;the hot|left:why;over:Q");
}

struct LinkTest : CoachTest {
  void SetUp() override {
    serveTutor();
    startTutor();
  }
  // Connected, the session's opening packets arrived.
  void connect() {
    connectTutor();
    ASSERT_TRUE(tutor.waitUntil([](const auto& c) { return !c.empty() && c[0].messages.size() >= 3; }));
  }
  std::vector<app::DremaQuestion> questions() {
    return {app::DremaQuestion::fromJson(mcqJson(5, 1, kText)), app::DremaQuestion::fromJson(mcqJson(6, 1, "Light bends."))};
  }
  static constexpr const char* kContext = R"(ctx:{"text":"[The student has selected text)";
  size_t contexts() { return countPackets(kContext); }
  // The newest context, not the newest packet: an opening packet (auth) can still arrive after it.
  std::string lastContext() {
    std::vector<std::string> packets = tutorPackets();
    auto it = std::find_if(packets.rbegin(), packets.rend(), [](const std::string& p) { return p.rfind(kContext, 0) == 0; });
    return it == packets.rend() ? std::string() : *it;
  }
  void settle() {
    clock.advance(Millis(700));
    until([] { return true; });
  }
};

TEST_F(LinkTest, OneSelectionTwiceSendsOneContext) {
  connect();
  CoachController c(questions());
  CoachTutorLink link(state, c, {}, clock);
  link.selectionChanged("the hot body");
  clock.advance(Millis(699));
  until([] { return true; });
  EXPECT_EQ(contexts(), 0u);  // 700 ms of quiet first
  settle();
  ASSERT_TRUE(until([&] { return contexts() == 1; }));
  link.selectionChanged("the hot body");
  settle();
  link.scheduleContext(c.question());
  settle();
  EXPECT_EQ(contexts(), 1u);
  EXPECT_EQ(countPackets(R"(ctl:{"type":"anchors")"), 1u);
  // Nothing selected: anchored to the prompt block, with an empty selection.
  link.selectionChanged("");
  settle();
  ASSERT_TRUE(until([&] { return contexts() == 2; }));
  std::string last = lastContext();
  EXPECT_NE(last.find(R"(Block id: q5/prompt\n\n[Selected]\n\n)"), std::string::npos) << last;
}

// A send scheduled for one question and due after the student moved on sends nothing.
TEST_F(LinkTest, ASendForAQuestionSinceLeftSendsNothing) {
  connect();
  CoachController c(questions());
  CoachTutorLink link(state, c, {}, clock);
  link.selectionChanged("the hot body");
  c.next();
  settle();
  EXPECT_EQ(contexts(), 0u);
  EXPECT_EQ(countPackets(R"(ctl:{"type":"anchors")"), 0u);
  // The shown question's own send goes.
  link.scheduleContext(c.question());
  settle();
  ASSERT_TRUE(until([&] { return contexts() == 1; }));
  EXPECT_NE(lastContext().find("Block id: q6/prompt"), std::string::npos) << ::testing::PrintToString(tutorPackets());
}

TEST_F(LinkTest, DiscussingWhileConnectedForwardsTheQuestionOnceAtOnce) {
  serveQuestions(Json::array({mcqJson(5)}));
  fake.on("POST /api/v1/questions/grade", 200, gradeReply(5, 1, true));
  show();
  connect();  // after the coach set its surface, which a connected tutor would leave
  ASSERT_TRUE(until([&] { return shows("I don't know"); }));
  ASSERT_TRUE(tap("button", "B. option 1"));
  ASSERT_TRUE(tap("button", "Lock in my answer"));
  ASSERT_TRUE(until([&] { return shows("Correct!"); }));
  ASSERT_TRUE(tap("button", "Discuss with Ruvo"));
  // At once: no connection wait, so no frame or timer needs to run first.
  ASSERT_TRUE(tutor.waitUntil([](const auto& c) {
    for (const auto& m : c[0].messages)
      if (std::string(m.begin(), m.end()).find(R"({"type":"coach")") != std::string::npos) return true;
    return false;
  }));
  EXPECT_TRUE(until([&] { return shows("Talk to Ruvo below, or tap a shortcut:"); }));
  ASSERT_TRUE(tap("button", "Why does that work?"));
  ASSERT_TRUE(until([&] { return countPackets(R"(txt:{"text":"I got it right)") == 1; })) << ::testing::PrintToString(tutorPackets());
  EXPECT_EQ(countPackets(R"(ctl:{"type":"coach")"), 1u);
  EXPECT_EQ(tutorWindows, 0);
}

struct UnconnectedTest : CoachTest {
  // Discusses the one question against a tutor that never answers, for the 12 s the wait lasts.
  void discussAgainstSilence(bool withToken) {
    app::test::SilentListener silent;
    startTutor(silent.url());
    if (withToken) app::authSaveToken(plumo::test::liveJwt("u1"));
    serveQuestions(Json::array({mcqJson(5)}));
    show();
    ASSERT_TRUE(until([&] { return shows("I don't know"); }));
    fake.on("POST /api/v1/questions/grade", 200, gradeReply(5, 1, false));
    ASSERT_TRUE(tap("button", "I don't know"));
    ASSERT_TRUE(until([&] { return shows("Let's work it out."); }));
    ASSERT_TRUE(tap("button", "Discuss with Ruvo"));
    ASSERT_TRUE(until([&] { return test::find(*root, "button disabled", "Connecting…").has_value(); }));
    ASSERT_TRUE(until([&] { return !state.ruvoConnecting; }));
    for (int i = 0; i < 245 && !shows("Discuss with Ruvo"); ++i) {
      clock.advance(Millis(50));
      until([] { return true; });
    }
    ASSERT_TRUE(shows("Discuss with Ruvo"));
  }
};

TEST_F(UnconnectedTest, WithoutAnyIdentityItAsksToSignIn) {
  discussAgainstSilence(false);
  EXPECT_TRUE(shows(kSignInToUseRuvoText));
  clock.advance(Millis(4100));
  root->flush();
  EXPECT_FALSE(shows(kSignInToUseRuvoText));
  EXPECT_EQ(tutorWindows, 0);
}

TEST_F(UnconnectedTest, SignedInButUnreachableSaysSo) {
  discussAgainstSilence(true);
  EXPECT_TRUE(shows(kCouldNotReachRuvoText));
  EXPECT_FALSE(shows(kSignInToUseRuvoText));
}

}  // namespace
}  // namespace plumo::desk::test
