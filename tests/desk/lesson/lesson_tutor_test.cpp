// The lesson's tutor traffic on the fake scheduler, through recording hooks.
#include "desk/lesson/lesson_tutor.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"

namespace plumo::desk {
namespace {

using async::Millis;

// The hooks stand in for the app: they read the plain fields here and record into them, so a test
// sets a field to change what the tutor sees. The hooks capture this, and tutor is declared last
// so that it is destroyed first, while the fields are still alive.
struct LessonTutorTest : ::testing::Test {
  async::FakeScheduler clock;
  bool connected = true, speaking = false, mic = false, panel = false, paused = false;
  int annotations = 0;
  std::optional<std::string> drawnAnchor;
  std::optional<app::BeatCheckResult> result;
  std::vector<std::string> sent;  // what reached the tutor, in order
  std::vector<std::optional<std::string>> resumes;
  std::unique_ptr<LessonTutor> tutor;

  LessonTutorTest() {
    LessonTutorHooks h;
    h.shown = [] { return true; };
    h.connected = [this] { return connected; };
    // This coroutine answers without waiting on the clock, so asks and checks can be examined
    // right after the call.
    h.connectAwait = [this]() -> async::Task<bool> { co_return connected; };
    h.hasDocument = [] { return true; };
    h.blockContaining = [](const std::string& s) -> std::optional<std::string> {
      if (s == "in two") return std::nullopt;
      return std::string("p1");
    };
    // The padding is deliberate: the expected anchor text has none, which shows that the paragraph
    // is trimmed before it is sent.
    h.paragraphText = [](const std::string& b) { return b == "p1" ? " Heat flows from hot to cold. " : ""; };
    h.lastDrawnAnchor = [this] { return drawnAnchor; };
    h.annotationCount = [this] { return annotations; };
    h.sendAnchors = [this](const std::map<std::string, std::string>& m) {
      for (const auto& [k, v] : m) sent.push_back("anchor " + k + "=" + v);
    };
    h.marginNotes = [](std::string) -> async::Task<std::vector<app::MarginNote>> { co_return std::vector<app::MarginNote>{}; };
    h.marks = [](const std::string&, const std::string&) { return std::vector<app::PassageMark>{}; };
    h.sendPassage = [this](const std::string& b, const auto&, const auto&, const std::string&, const std::string& s) {
      sent.push_back("passage " + b + " [" + s + "]");
    };
    h.clearTutorMarks = [this] { sent.push_back("clear marks"); };
    h.markPassageAsk = [this] { sent.push_back("passage ask"); };
    h.sendText = [this](const std::string& t) { sent.push_back("text " + t); };
    h.setPanelOpen = [this](bool open) { panel = open; };
    h.pausePlayer = [this] { paused = true; };
    h.resumeAtBeat = [this](std::optional<std::string> b) { resumes.push_back(b); };
    h.sendBeatCheck = [this](const app::DremaBeatCheck& c) { sent.push_back("check " + c.ask); };
    h.awaitAgentIdle = [](Millis) -> async::Task<void> { co_return; };
    h.micOpen = [this] { return mic; };
    // This flips the microphone instead of setting it, so the tutor has to call it once to open
    // and once to close; a second call in the same direction would undo the first.
    h.toggleMic = [this] { mic = !mic; };
    h.checkResult = [this] { return result; };
    h.clearCheckResult = [this] { result.reset(); };
    h.speaking = [this] { return speaking; };
    tutor = std::make_unique<LessonTutor>(std::move(h), clock);
  }
};

TEST_F(LessonTutorTest, SelectionGoesOnce600msAfterTheLastChange) {
  tutor->selectionChanged("Heat");
  clock.advance(Millis(400));
  tutor->selectionChanged("Heat flows");
  // The second change at 400 ms starts the wait again, so nothing is sent at 999 ms and both
  // messages go out at 1000 ms.
  clock.advance(Millis(599));
  EXPECT_TRUE(sent.empty());
  clock.advance(Millis(1));
  EXPECT_EQ(sent, (std::vector<std::string>{"anchor p1=Heat flows from hot to cold.", "passage p1 [Heat flows]"}));
  sent.clear();
  tutor->selectionChanged("Heat flows");  // the same again: nothing
  clock.advance(Millis(600));
  EXPECT_TRUE(sent.empty());
  // The stroke count is part of what is compared with the last send. The selection is unchanged
  // here, yet a higher count sends the anchor and the passage again.
  ++annotations;  // one more stroke in the block sends it again
  tutor->scheduleSelection();
  clock.advance(Millis(600));
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(LessonTutorTest, NothingWithoutConnectionOrBlock) {
  connected = false;
  tutor->selectionChanged("Heat");
  // The connection is looked at when the 600 ms run out. A selection that finds none is dropped,
  // not queued, so connecting afterwards sends nothing.
  clock.advance(Millis(600));
  connected = true;
  clock.advance(Millis(2000));
  EXPECT_TRUE(sent.empty());  // nothing later for that selection either
  tutor->selectionChanged("");  // empty selection and no ink anywhere
  clock.advance(Millis(600));
  EXPECT_TRUE(sent.empty());
  // With no selected text, the block that was last drawn on is used instead, and the passage goes
  // out with an empty selection.
  drawnAnchor = "p1";
  tutor->scheduleSelection();
  clock.advance(Millis(600));
  EXPECT_EQ(sent.back(), "passage p1 []");
}

TEST_F(LessonTutorTest, AskAboutThisAndExercises) {
  auto t = tutor->askPassage("p1", "  flows from hot  ");
  EXPECT_TRUE(panel);
  // Asking does not wait for the 600 ms selection delay. Old marks are cleared and the ask is
  // noted before the text goes out, and the text carries the passage without its outer spaces.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1], "clear marks");
  EXPECT_EQ(sent[2], "passage ask");
  EXPECT_EQ(sent[3],
            "text The student is asking about this passage from what they are reading. Its block id is \"p1\" — use "
            "that as the anchor when you mark it. Explain it, and mark the words you are talking about as you go.\n\n"
            "flows from hot");
  EXPECT_FALSE(paused);  // narration keeps playing
  auto e = tutor->askExercise("What is Q?");
  EXPECT_TRUE(paused);
  EXPECT_EQ(sent.back(),
            "text Let's work through this exercise question together. Ask me what I think first — do not just give me "
            "the answer.\n\nWhat is Q?");
  auto blank = tutor->askPassage("p1", "   ");
  // Four messages from the passage and one from the exercise make five, so the blank passage added
  // none.
  EXPECT_EQ(sent.size(), 5u);
  EXPECT_EQ(markLabel(true, true), "Remove highlight");
  EXPECT_EQ(markLabel(false, false), "Underline");
}

TEST_F(LessonTutorTest, CheckEnds8sAfterASilentResultAndResumesThere) {
  app::DremaBeatCheck c;
  c.ask = "Why does heat flow?";
  c.resume = "b1";
  auto t = tutor->startCheck(c);
  EXPECT_TRUE(tutor->checking());
  EXPECT_TRUE(paused);
  EXPECT_TRUE(panel);
  EXPECT_EQ(sent.back(), "check Why does heat flow?");
  EXPECT_TRUE(mic);  // opened for the answer
  // The fields do not notify anyone, so onStateChanged must follow each change to the result or to
  // speaking. This result names b2, which wins over the check's own resume beat b1.
  result = app::BeatCheckResult{true, "b2"};
  tutor->onStateChanged();
  // The tutor never speaks here, so the end comes from the 8000 ms limit. Ending also closes the
  // microphone and the panel that the check opened.
  clock.advance(Millis(7999));
  EXPECT_TRUE(tutor->checking());
  clock.advance(Millis(1));
  EXPECT_FALSE(tutor->checking());
  EXPECT_FALSE(mic);
  EXPECT_FALSE(panel);
  EXPECT_EQ(resumes, (std::vector<std::optional<std::string>>{"b2"}));
}

TEST_F(LessonTutorTest, CheckEndsWhenTheTutorStopsSpeakingOrAtOnceOffline) {
  app::DremaBeatCheck c;
  c.ask = "Q";
  c.resume = "b1";
  auto t = tutor->startCheck(c);
  result = app::BeatCheckResult{false, std::nullopt};
  speaking = true;
  tutor->onStateChanged();
  // Speech that was seen and then stops ends the check with no clock time passing. The result
  // names no beat, so the check's own b1 is used.
  speaking = false;
  tutor->onStateChanged();
  EXPECT_FALSE(tutor->checking());
  EXPECT_EQ(resumes.back(), "b1");

  connected = false;
  auto offline = tutor->startCheck(c);
  EXPECT_FALSE(tutor->checking());
  // The offline check adds a second resume straight away, so a lost connection does not leave the
  // narration paused.
  EXPECT_EQ(resumes.size(), 2u);
}

}  // namespace
}  // namespace plumo::desk
