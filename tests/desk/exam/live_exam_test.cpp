// The live exam's rules on a real state hub talking to the fake learning service: the clock,
// progress saves of a tracked attempt (one PUT per move, only when something changed, never while
// reviewing or once graded), submission without a fallback grading, and state that follows its
// question by id through filters, reloads and restores.
#include <gtest/gtest.h>

#include "desk/exam/exam_elements.h"
#include "desk/exam/live_exam.h"
#include "tests/app/state/desk_fixture.h"

namespace plumo::desk {
namespace {

using app::test::await;
using nlohmann::json;

// Ninety minutes make 5400 seconds on the clock. The Maths question sits between two Physics ones,
// so filtering to Physics leaves 31 and 33 and moves 33 to a new position.
const char* kPaper = R"({"id": 3, "exam": "JEE", "year": 2023, "subject": "Physics", "durationMins": 90,
  "questions": [{"id": 31, "subject": "Physics", "questionText": "find the speed of the car",
                 "options": [{"text": "1"}, {"text": "2"}]},
                {"id": 32, "subject": "Maths", "questionText": "b", "options": [{"text": "1"}, {"text": "2"}]},
                {"id": 33, "subject": "Physics", "questionText": "c", "options": [{"text": "1"}, {"text": "2"}]}]})";
const char* kGraded = R"({"total": 3, "answered": 1, "correct": 1, "score": 4, "maxScore": 12,
  "results": [{"questionId": 31, "correctIndex": 1, "isCorrect": true}]})";

// Runs a LiveExam on the fixture's state and fake clock and judges it mostly by the PUT bodies the
// fake logged. Tests open a paper first and then call begin(); openTracked() does both for a
// signed-in student.
class LiveExamTest : public app::test::DeskTest {
 protected:
  LiveExamTest() { fake.on("GET /api/v1/papers/3", 200, kPaper); }
  // The exam refers to state and the clock, so it goes first. The drain then finishes whatever
  // requests are still running while state exists.
  ~LiveExamTest() override {
    exam.reset();
    drain(state);
  }
  std::vector<json> puts() {
    std::vector<json> out;
    for (const auto& r : fake.log())
      if (r.method == "PUT") out.push_back(json::parse(r.body));
    return out;
  }
  // The POST is scripted before the paper opens, because opening it is what creates attempt 70.
  void openTracked() {
    fake.on("POST /api/v1/papers/3/attempts", 200, R"({"id": 70, "paperId": 3})");
    ASSERT_TRUE(await(state.openPaper(3, "mock")));
    ASSERT_EQ(state.trackedAttemptId, 70);
    begin();
  }
  // The order matters: sync() takes over the questions that state has loaded, so it has to follow
  // the load. Tests that change the subject likewise drain and then sync.
  void begin() {
    exam = std::make_unique<LiveExam>(state, clock, LiveExam::Hooks{.message = [this](const std::string& m) { messages.push_back(m); }});
    exam->start();
    await(state.loadExamQuestions());
    exam->sync();
  }
  // Waits for the n-th PUT, or (settled) makes sure no more came.
  bool putCount(size_t n) {
    // Waits for at least n saves with nothing in flight, then drains and compares exactly. One
    // save too many therefore fails as surely as one too few, and putCount(0) proves silence.
    pumpUntil([&] { return puts().size() >= n && state.dremaRequestsInFlight() == 0; });
    drain(state);
    return puts().size() == n;
  }
  app::CommittedStroke ink() {
    app::CommittedStroke s;
    s.points = {{1, 2, 1}, {30, 2, 1}};
    return s;
  }

  std::unique_ptr<LiveExam> exam;
  std::vector<std::string> messages;
};

TEST(ExamText, ClockNumbersAndLabels) {
  EXPECT_EQ(clockText(10800), "3:00:00");
  EXPECT_EQ(clockText(3599), "0:59:59");
  EXPECT_EQ(clockText(0), "0:00:00");
  struct {
    double v;
    const char* text;
  } nums[] = {{12.0, "12"}, {7.5, "7.5"}, {0.04, "0.0"}, {2.34, "2.3"}};
  // A whole number loses its decimals, and anything else keeps one, so 0.04 reads "0.0" and not
  // "0".
  for (const auto& n : nums) EXPECT_EQ(fmt(n.v), n.text);
  EXPECT_FALSE(isWideExamPage(823));
  EXPECT_TRUE(isWideExamPage(824));
  std::vector<QStatus> sheet(12, QStatus::notTried);
  for (int i = 0; i < 5; ++i) sheet[i] = QStatus::answered;
  sheet[7] = sheet[9] = QStatus::skipped;
  // Only the five answered questions count; the two skipped ones do not.
  EXPECT_EQ(sheetCount(sheet), "5 / 12");
  EXPECT_EQ(submitLabel(5, false, false), "Submit paper · 5 answered");
  EXPECT_EQ(submitLabel(5, false, true), "Scoring…");
  // Submitted takes precedence when both flags are set.
  EXPECT_EQ(submitLabel(5, true, true), "Submitted");
  app::DremaGradeResult none;
  // An empty result has a total of 0, which must give 0 percent instead of a division by zero.
  EXPECT_EQ(percentCorrect(none), 0);
  none.total = 8, none.correct = 3, none.score = 7.5, none.maxScore = 12, none.answered = 5;
  // The percentage is 3 correct out of 8 in total, 37.5 rounded to 38. Measured against the 5
  // answered it would be 60.
  EXPECT_EQ(scoreLine(none), "Score 7.5 / 12 marks · 5 answered · 38%");
  EXPECT_EQ(toString(QStatus::skipped), "QStatus.skipped");
  EXPECT_EQ(examStatusKind(false, "No questions available yet."), SurfaceStatusKind::empty);
  EXPECT_EQ(emptyExamTitle(std::string("Physics")), "No Physics questions yet.");
}

TEST_F(LiveExamTest, ThePapersLengthSetsTheClockAndZeroSubmitsOnce) {
  // Opening the paper while signed out leaves it without a tracked attempt, so it is graded
  // through the general route. The token is put back before the exam begins.
  signOut();
  ASSERT_TRUE(await(state.openPaper(3, "mock")));
  state.dremaToken = plumo::test::liveJwt("u1");
  ASSERT_FALSE(state.trackedAttemptId);
  fake.on("POST /api/v1/questions/grade", 200, kGraded);
  begin();
  EXPECT_EQ(clockText(exam->secondsLeft()), "1:30:00");
  clock.advance(async::Millis(1000));
  EXPECT_EQ(clockText(exam->secondsLeft()), "1:29:59");
  // One second has already passed, so 5399 more use up the 5400. Reaching zero submits nothing
  // yet; the next tick does.
  clock.advance(async::Millis(5399 * 1000));
  EXPECT_EQ(exam->secondsLeft(), 0);
  EXPECT_EQ(fake.count("POST /api/v1/questions/grade"), 0u);
  clock.advance(async::Millis(1000));
  pumpUntil([&] { return exam->result().has_value(); });
  // Three further seconds would expose a clock that kept ticking and submitted again.
  clock.advance(async::Millis(3000));
  drain(state);
  EXPECT_EQ(fake.count("POST /api/v1/questions/grade"), 1u);
  EXPECT_FALSE(exam->clockRunning());
}

TEST_F(LiveExamTest, OneSaveAfterEachChangeWithTheThreeKeys) {
  openTracked();
  fake.on("PUT /api/v1/paper-attempts/70", 200, "{}");
  exam->go(1);  // nothing changed yet
  ASSERT_TRUE(putCount(0));
  // The exam stands on index 1 after go(1), so this answer and the ink below belong to question
  // 32.
  exam->select(1);
  ASSERT_TRUE(putCount(1));
  exam->commitInk(QuestionAnnot(app::makeStroke(ink())));
  ASSERT_TRUE(putCount(1));  // ink waits for the next move
  exam->go(0);
  ASSERT_TRUE(putCount(2));
  exam->select(0);
  ASSERT_TRUE(putCount(3));
  exam->skip();  // would send the state before the skip: nothing had changed since the select
  ASSERT_TRUE(putCount(3));
  exam->go(0);  // the skip
  ASSERT_TRUE(putCount(4));
  exam->select(1);
  ASSERT_TRUE(putCount(5));
  exam->toggleMark({"q31/prompt", app::TutorMarkKind::highlight, "speed"});
  ASSERT_TRUE(putCount(6));
  exam->leave();  // nothing new
  ASSERT_TRUE(putCount(6));
  // Rough work waits like ink does, and leaving the exam is what sends it.
  exam->setRough({ink()});
  exam->leave();
  ASSERT_TRUE(putCount(7));

  auto all = puts();
  for (const auto& body : all) {
    ASSERT_TRUE(body.contains("annotations")) << body.dump();
    std::vector<std::string> keys;
    for (auto& [k, v] : body["annotations"].items()) keys.push_back(k);
    // All three groups are present even when empty, in the alphabetical order the JSON library
    // keeps.
    EXPECT_EQ(keys, (std::vector<std::string>{"rough", "textMarks", "underlines"}));
  }
  EXPECT_EQ(all[1]["annotations"]["underlines"]["32"].size(), 1u);
  // A choice of -1 is how a cleared answer is written.
  EXPECT_EQ(all[3]["answers"].dump().find("{\"choice\":-1,\"questionId\":31}") != std::string::npos, true) << all[3].dump();
  EXPECT_EQ(all[5]["annotations"]["textMarks"]["31"][0], (json{{"anchor", "q31/prompt"}, {"mark", "highlight"}, {"phrase", "speed"}}));
  // Rough strokes belong to no text, so their character range stays at 0.
  EXPECT_EQ(all[6]["annotations"]["rough"]["31"][0]["charEnd"], 0);
}

TEST_F(LiveExamTest, SkipSendsTheAnswerItClears) {
  openTracked();
  fake.on("PUT /api/v1/paper-attempts/70", 200, "{}");
  exam->select(1);
  ASSERT_TRUE(putCount(1));
  exam->commitInk(QuestionAnnot(app::makeStroke(ink())));
  // The ink has left something unsaved, so skip() sends a save first. That save goes out before
  // the answer is cleared, which is why it still holds choice 1 while the exam no longer does.
  exam->skip();
  ASSERT_TRUE(putCount(2));
  auto body = puts()[1];
  EXPECT_NE(body["answers"].dump().find(R"({"choice":1,"questionId":31})"), std::string::npos) << body.dump();
  EXPECT_EQ(body["annotations"]["underlines"]["31"].size(), 1u);
  EXPECT_EQ(exam->index(), 1);
  EXPECT_EQ(exam->statusOf(31), QStatus::skipped);
  EXPECT_FALSE(exam->answerOf(31));
  exam->go(2);
  ASSERT_TRUE(putCount(3));  // the skip itself
  exam->skip();              // the last question stays shown
  EXPECT_EQ(exam->index(), 2);
}

TEST_F(LiveExamTest, AReviewIsNeverSaved) {
  fake.on("GET /api/v1/paper-attempts/72", 200,
          R"({"id": 72, "paperId": 3, "status": "submitted", "answers": [{"questionId": 31, "choice": 1}],
              "results": [{"questionId": 31, "correctIndex": 1, "isCorrect": true}]})");
  ASSERT_TRUE(await(state.openAttemptForReview(3, 72)));
  begin();
  EXPECT_TRUE(exam->reviewing());
  EXPECT_FALSE(exam->clockRunning());
  EXPECT_EQ(exam->correctIndexOf(31), 1);
  // Tries changing, moving and leaving in turn. None may send a PUT, and the reviewed answer has
  // to stay 1 although 0 is selected here.
  exam->select(0);
  exam->commitInk(QuestionAnnot(app::makeStroke(ink())));
  exam->next();
  exam->skip();
  exam->leave();
  ASSERT_TRUE(putCount(0));
  EXPECT_EQ(exam->answerOf(31), 1);
}

TEST_F(LiveExamTest, AFailedTrackedSubmitIsNotGradedElsewhere) {
  openTracked();
  fake.on("PUT /api/v1/paper-attempts/70", 200, "{}");
  fake.on("POST /api/v1/paper-attempts/70/submit", 500, R"({"error": "down"})");
  // The general grading route would succeed if it were asked, so a count of zero proves that the
  // exam did not fall back to it.
  fake.on("POST /api/v1/questions/grade", 200, kGraded);
  exam->select(1);
  exam->commitInk(QuestionAnnot(app::makeStroke(ink())));
  await(exam->submit());
  EXPECT_EQ(fake.count("POST /api/v1/questions/grade"), 0u);
  EXPECT_EQ(messages, std::vector<std::string>{kScoreFailedText});
  EXPECT_FALSE(exam->submitting());
  EXPECT_FALSE(exam->result());
  // A failed submission must not mark the work as saved.
  EXPECT_TRUE(exam->dirty());
}

TEST_F(LiveExamTest, AGradedPaperIsReadOnly) {
  openTracked();
  fake.on("PUT /api/v1/paper-attempts/70", 200, "{}");
  fake.on("POST /api/v1/paper-attempts/70/submit", 200,
          R"({"id": 70, "paperId": 3, "status": "submitted", "answers": [{"questionId": 31, "choice": 1}],
              "results": [{"questionId": 31, "correctIndex": 1, "isCorrect": true}]})");
  exam->select(1);
  ASSERT_TRUE(putCount(1));
  await(exam->submit());
  ASSERT_TRUE(exam->result());
  // The baseline is taken after the submission, so any save made on the way to it is not held
  // against the calls below.
  size_t before = puts().size();
  exam->next();
  exam->previous();
  exam->skip();
  exam->select(0);
  exam->toggleMark({"q31/prompt", app::TutorMarkKind::underline, "car"});
  exam->commitInk(QuestionAnnot(app::makeStroke(ink())));
  exam->leave();
  ASSERT_TRUE(putCount(before));
  EXPECT_EQ(exam->answerOf(31), 1);
  EXPECT_EQ(exam->statusOf(31), QStatus::answered);
  // Filtered to one subject and back: still read-only.
  exam->setSubject(std::string("Maths"));
  drain(state);
  exam->sync();
  exam->skip();
  exam->leave();
  ASSERT_TRUE(putCount(before));
}

TEST_F(LiveExamTest, StateFollowsItsQuestionThroughAFilterAndSavesCarryTheWholePaper) {
  openTracked();
  fake.on("PUT /api/v1/paper-attempts/70", 200, "{}");
  exam->go(1);
  exam->select(0);  // 32, Maths
  exam->commitInk(QuestionAnnot(app::makeStroke(ink())));
  ASSERT_TRUE(putCount(1));
  // The ink on 32 is still unsaved at this point. The filter sends nothing itself, so the next
  // save has to carry that ink although its question is hidden.
  exam->setSubject(std::string("Physics"));
  drain(state);
  exam->sync();
  ASSERT_EQ(exam->questions().size(), 2u);
  // Question 32 is not among the filtered ones, so the exam falls back to the first.
  EXPECT_EQ(exam->index(), 0);
  exam->select(1);  // 31
  ASSERT_TRUE(putCount(2));
  auto body = puts()[1];
  EXPECT_EQ(body["annotations"]["underlines"].count("32"), 1u) << body.dump();
  json answers = body["answers"];
  // All three questions are sent, including the hidden 32 and the unanswered 33; a save limited to
  // the filter would lose answers.
  EXPECT_EQ(answers.size(), 3u) << answers.dump();
  exam->setSubject(std::nullopt);
  drain(state);
  exam->sync();
  EXPECT_EQ(exam->answerOf(32), 0);
  ASSERT_TRUE(exam->annotsOf(32));
  EXPECT_EQ(exam->annotsOf(32)->size(), 1u);
}

TEST_F(LiveExamTest, ResumingRestoresByIdAndSkipsBadElementsAlone) {
  // Only the first underline of 33 is usable: the second has text for a coordinate and the third a
  // value far out of range. "x1" is no id, and 99 is not in this paper. Among the rough strokes
  // the bare 7 is dropped, and so is the mark on 31.
  fake.on("GET /api/v1/paper-attempts/71", 200, R"({"id": 71, "paperId": 3,
    "answers": [{"questionId": 33, "choice": 1}, {"questionId": 31, "choice": -1}],
    "annotations": {
      "underlines": {"33": [{"points": [[1, 2, 1]]}, {"points": [[1, "x", 1]]}, {"points": [[1, 2, 1e300]]}],
                     "x1": [{"points": []}], "99": [{"points": []}]},
      "rough": {"31": [{"points": [[5, 6, 1]], "tool": "pencil"}, 7]},
      "textMarks": {"33": [{"anchor": "q33/prompt", "mark": "underline", "phrase": "c"}], "31": [{"anchor": "a", "mark": "tick", "phrase": 5}]}}})");
  fake.on("PUT /api/v1/paper-attempts/71", 200, "{}");
  ASSERT_TRUE(await(state.openPaper(3, "mock", 71)));
  // Whatever the restore prints about this input is captured and thrown away to keep the test log
  // short.
  testing::internal::CaptureStdout();
  begin();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(exam->answerOf(33), 1);
  EXPECT_EQ(exam->statusOf(33), QStatus::answered);
  // The stored -1 comes back as no answer at all, not as a choice.
  EXPECT_FALSE(exam->answerOf(31));
  ASSERT_TRUE(exam->annotsOf(33));
  EXPECT_EQ(exam->annotsOf(33)->size(), 1u);
  ASSERT_TRUE(exam->roughOf(31));
  EXPECT_EQ(exam->roughOf(31)->size(), 1u);
  EXPECT_EQ(exam->roughOf(31)->front().tool, app::BrushTool::pencil);
  ASSERT_TRUE(exam->marksOf(33));
  // When a question's only mark is rejected it has no marks entry, where an empty list might have
  // been expected.
  EXPECT_FALSE(exam->marksOf(31));
}

}  // namespace
}  // namespace plumo::desk
