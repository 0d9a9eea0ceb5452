// Papers and the coach against the fake learning service: opening papers tracked and untracked,
// resumed and reviewed attempts, autosaves in order, submissions and starts that outlive their
// paper visit, the history, and the coach's grading, review and tutor packet.
#include <gtest/gtest.h>

#include "app/bridge/engine_calls.h"
#include "tests/app/state/desk_fixture.h"
#include "tests/engine/tutor/fake/fake_tutor.h"

namespace plumo::app::test {
namespace {

using Reply = plumo::test::FakeDrema::Reply;

// Paper 3 holds questions 31 and 32, the ids that the attempts and answers in most tests below
// refer to. Question 41 belongs to paper 4 and shows when something lands on the wrong paper.
const char* kPaper = R"({"id": 3, "exam": "JEE", "year": 2023, "subject": "Physics",
  "questions": [{"id": 31, "subject": "Physics", "questionText": "a"}, {"id": 32, "subject": "Maths", "questionText": "b"}]})";

class DeskPapers : public DeskTest {
 protected:
  DeskPapers() {
    fake.on("GET /api/v1/papers/3", 200, kPaper);
    fake.on("GET /api/v1/papers/4", 200, R"({"id": 4, "questions": [{"id": 41}]})");
  }
  // Bodies of the PUTs the fake saw, in order.
  std::vector<nlohmann::json> puts() {
    std::vector<nlohmann::json> out;
    for (const auto& r : fake.log()) {
      if (r.method == "PUT") out.push_back(nlohmann::json::parse(r.body));
    }
    return out;
  }
  // Opening a mock while signed in also starts an attempt on the service, whose id the state then
  // tracks. The ASSERTs leave this helper and not the calling test, so after a failure here the
  // test still runs on.
  void openTracked(int64_t attempt = 70) {
    fake.on("POST /api/v1/papers/3/attempts", 200, R"({"id": )" + std::to_string(attempt) + R"(, "paperId": 3})");
    ASSERT_TRUE(await(state.openPaper(3, "mock")));
    ASSERT_EQ(state.trackedAttemptId, attempt);
  }
};

// The paper itself opens without a token, but no attempt is started. With no tracked id, a save
// ends quietly and a submission gives no result, neither of them sending a request.
TEST_F(DeskPapers, AMockWithoutATokenIsUntracked) {
  signOut();
  auto paper = await(state.openPaper(3, "mock"));
  ASSERT_TRUE(paper);
  EXPECT_EQ(state.currentPaper->id, 3);
  EXPECT_FALSE(state.trackedAttemptId);
  await(state.saveAttemptProgress(Json::object(), {{31, 1}}));
  EXPECT_FALSE(await(state.submitTrackedAttempt({{31, 1}}, Json::object())));
  EXPECT_TRUE(puts().empty());
  EXPECT_EQ(fake.count("POST /api/v1/papers/3/attempts"), 0u);
}

TEST_F(DeskPapers, AnOpenFailureShowsTheServicesText) {
  fake.on("GET /api/v1/papers/9", 404, R"({"error":"no such paper"})");
  std::string out = printed(state.openPaper(9, "mock"));
  EXPECT_EQ(state.paperError, "no such paper");
  EXPECT_FALSE(state.paperLoading);
  EXPECT_NE(out.find("[Papers] open 9 failed: DremaException(404: no such paper)"), std::string::npos) << out;
}

// Saved answers go back into the attempt as they were, including the choice -1 for question 32:
// that is a given answer, which the coach packet below reports as "don't know", and must not be
// mistaken for an unanswered question.
TEST_F(DeskPapers, ResumingFillsTheSavedAnswers) {
  fake.on(
      "GET /api/v1/paper-attempts/71", 200,
      R"({"id": 71, "paperId": 3, "answers": [{"questionId": 31, "choice": 2}, {"questionId": 32, "choice": -1}]})");
  ASSERT_TRUE(await(state.openPaper(3, "mock", 71)));
  EXPECT_EQ(state.trackedAttemptId, 71);
  ASSERT_TRUE(state.resumedAttempt);
  ASSERT_TRUE(state.paperAttempt);
  // existing() is checked before it is dereferenced in the lines below; a missing answer should
  // fail here instead of crashing the run.
  ASSERT_TRUE(state.paperAttempt->existing(31) && state.paperAttempt->existing(32));
  EXPECT_EQ(state.paperAttempt->existing(31)->choice, 2);
  EXPECT_EQ(state.paperAttempt->existing(32)->choice, -1);
}

// The service marks question 31 and says nothing of 32. The missing mark has to stay empty:
// turning it into false would show the student a wrong answer that nobody graded.
TEST_F(DeskPapers, AReviewWithoutAResultLeavesThatAnswerUnmarked) {
  fake.on("GET /api/v1/paper-attempts/72", 200,
          R"({"id": 72, "paperId": 3, "status": "submitted", "answers": [{"questionId": 31, "choice": 2},
              {"questionId": 32, "choice": 0}], "results": [{"questionId": 31, "correctIndex": 2, "isCorrect": true}]})");
  ASSERT_TRUE(await(state.openAttemptForReview(3, 72)));
  ASSERT_TRUE(state.paperAttempt->existing(31) && state.paperAttempt->existing(32));
  EXPECT_EQ(state.paperAttempt->existing(31)->correct, true);
  EXPECT_EQ(state.paperAttempt->existing(32)->choice, 0);
  EXPECT_FALSE(state.paperAttempt->existing(32)->correct);
  EXPECT_TRUE(state.reviewAttempt);
}

// Once the attempt is gone its id must be dropped, or the next autosave would write to an attempt
// that was deleted.
TEST_F(DeskPapers, DeletingTheTrackedAttemptStopsAutosaves) {
  openTracked();
  fake.on("DELETE /api/v1/paper-attempts/70", 200, "{}");
  EXPECT_TRUE(await(state.deletePaperAttempt(70)));
  EXPECT_FALSE(state.trackedAttemptId);
  await(state.saveAttemptProgress(Json::object(), {{31, 1}}));
  EXPECT_TRUE(puts().empty());
}

// One save travels at a time and at most one waits behind it. The choices number the saves: 0 is
// on the wire, 1 waits and is replaced, 2 is sent after the first reply, so two PUTs arrive for
// three calls.
TEST_F(DeskPapers, AutosavesLandInOrderAndTheNewestWins) {
  openTracked();
  fake.on("PUT /api/v1/paper-attempts/70", Reply{200, "{}", true, false, {}});
  auto first = state.saveAttemptProgress(Json::object(), {{31, 0}});
  ASSERT_TRUE(fake.waitHeld(1));
  auto middle = state.saveAttemptProgress(Json::object(), {{31, 1}});
  auto third = state.saveAttemptProgress(Json{{"ink", 1}}, {{31, 2}});
  // The later calls end at once and leave their data behind; the first task sends the newest of it
  // before it finishes.
  EXPECT_TRUE(middle.done() && third.done());
  fake.release();
  settle(first);
  auto sent = puts();
  ASSERT_EQ(sent.size(), 2u) << "the waiting save was replaced, not queued";
  EXPECT_EQ(sent[0]["answers"][0]["choice"], 0);
  EXPECT_EQ(sent[1]["answers"][0]["choice"], 2);
  EXPECT_EQ(sent[1]["annotations"], nlohmann::json({{"ink", 1}}));
}

// A save that arrived after the submission could overwrite the final answers, so the submission
// holds back until the PUT on the wire is answered. The waiting save with choice 1 is dropped, as
// the submission brings its own answers.
TEST_F(DeskPapers, SubmittingWaitsForTheSaveOnTheWireAndDropsTheWaitingOne) {
  openTracked();
  fake.on("PUT /api/v1/paper-attempts/70", Reply{200, "{}", true, false, {}});
  fake.on("POST /api/v1/paper-attempts/70/submit", 200,
          R"({"id": 70, "paperId": 3, "status": "submitted", "answers": [{"questionId": 31, "choice": 2}],
              "results": [{"questionId": 31, "isCorrect": false}]})");
  fake.on("GET /api/v1/papers/3/attempts", 200, R"([{"id": 70, "status": "submitted"}])");
  auto save = state.saveAttemptProgress(Json::object(), {{31, 0}});
  ASSERT_TRUE(fake.waitHeld(1));
  auto waiting = state.saveAttemptProgress(Json::object(), {{31, 1}});
  auto submit = state.submitTrackedAttempt({{31, 2}}, Json::object());
  EXPECT_FALSE(submit.done());
  // Still zero while the save is held, which shows that the submission really waits and has not
  // merely got no answer yet.
  EXPECT_EQ(fake.count("POST /api/v1/paper-attempts/70/submit"), 0u);
  fake.release();
  auto graded = await(std::move(submit));
  ASSERT_TRUE(graded);
  EXPECT_EQ(puts().size(), 1u);
  auto log = fake.log();
  // The last request is the history reload, so the list already contains the attempt just
  // submitted.
  EXPECT_EQ(log.back().path, "/api/v1/papers/3/attempts");
  ASSERT_TRUE(state.paperAttempt->existing(31));
  EXPECT_EQ(state.paperAttempt->existing(31)->correct, false);
  EXPECT_EQ(state.paperAttempts.size(), 1u);
}

// The attempt's start is still unanswered when the student leaves the paper in one of three ways.
// The late id 80 must then not become the tracked one, or answers to something else would be saved
// to it.
TEST_F(DeskPapers, AnAttemptStartOfAnEarlierVisitChangesNothing) {
  struct Case {
    const char* name;
    // A task-returning function, so that opening another paper and the two plain calls fit one
    // signature. A lambda body without co_await needs its co_return to be a coroutine at all.
    std::function<async::Task<void>(AppState&)> leave;
  } cases[] = {
      {"another open", [](AppState& s) -> async::Task<void> { co_await s.openPaper(4, "practice"); }},
      {"endPaperAttempt",
       [](AppState& s) -> async::Task<void> {
         s.endPaperAttempt();
         co_return;
       }},
      {"startCoachFromMock",
       [](AppState& s) -> async::Task<void> {
         s.startCoachFromMock({DremaQuestion{}});
         co_return;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plumo::test::FakeDrema held;
    ::setenv("PLUMO_DREMA_URL", held.url().c_str(), 1);
    held.on("GET /api/v1/papers/3", 200, kPaper);
    held.on("GET /api/v1/papers/4", 200, R"({"id": 4})");
    held.on("POST /api/v1/papers/3/attempts", Reply{200, R"({"id": 80, "paperId": 3})", true, false, {}});
    AppState& s = fresh();
    auto opening = s.openPaper(3, "mock");
    // Waits with the main context running, since replies are handled there and opening a mock
    // takes a second request besides the paper's own.
    ASSERT_TRUE(pumpUntil([&] { return held.held() >= 1; }));
    await(c.leave(s));
    held.release();
    settle(opening);
    EXPECT_FALSE(s.trackedAttemptId);
    await(s.saveAttemptProgress(Json::object(), {{31, 1}}));
    EXPECT_EQ(held.count("PUT /api/v1/paper-attempts/80"), 0u);
    drain(s);
    second.reset();
  }
  ::setenv("PLUMO_DREMA_URL", fake.url().c_str(), 1);
}

// The late grading names question 41, which belongs to paper 4, the one now open. Were it applied
// to the current paper, the answer would show up there; nor may the history of paper 3 be loaded
// over the new visit.
TEST_F(DeskPapers, ASubmissionOfAnEarlierVisitChangesNothing) {
  openTracked();
  fake.on("POST /api/v1/paper-attempts/70/submit", Reply{200,
                                                         R"({"id": 70, "paperId": 3,
          "answers": [{"questionId": 41, "choice": 3}], "results": [{"questionId": 41, "isCorrect": true}]})",
                                                         true,
                                                         false,
                                                         {}});
  auto submit = state.submitTrackedAttempt({{31, 2}}, Json::object());
  ASSERT_TRUE(fake.waitHeld(1));
  ASSERT_TRUE(await(state.openPaper(4, "practice")));
  fake.release();
  settle(submit);
  EXPECT_EQ(state.currentPaper->id, 4);
  EXPECT_FALSE(state.paperAttempt->existing(41)) << "paper 4 got no graded answers of paper 3's attempt";
  EXPECT_EQ(fake.count("GET /api/v1/papers/3/attempts"), 0u);
}

// Entries from before are cleared on failure, so the history of one paper cannot stay on view
// under another. The failure is noted on the console.
TEST_F(DeskPapers, AFailedHistoryIsEmpty) {
  state.paperAttempts = {DremaAttemptSummary{}};
  fake.on("GET /api/v1/papers/3/attempts", 500, "{}");
  std::string out = printed(state.loadPaperAttempts(3));
  EXPECT_TRUE(state.paperAttempts.empty());
  EXPECT_FALSE(state.paperAttemptsLoading);
  EXPECT_NE(out.find("[Papers] attempts history load skipped: "), std::string::npos);
}

// An empty result counts as an error text, not as a silent blank list. The empty subject is left
// out of the query, and the filters that are set follow in the order exam, year.
TEST_F(DeskPapers, AnEmptyListSaysSo) {
  fake.on("GET /api/v1/papers", 200, R"({"papers": []})");
  await(state.loadPapers("JEE", "", 2023));
  EXPECT_EQ(state.papersError, "No papers available yet.");
  EXPECT_EQ(fake.log().back().query, "exam=JEE&year=2023");
}

// With nothing due, the call must leave the open paper alone. With one review it closes the paper
// and hands the question over to the coach.
TEST_F(DeskPapers, StartingTheCoachFromNoReviewsKeepsThePaper) {
  ASSERT_TRUE(await(state.openPaper(3, "practice")));
  state.startCoachFromReviews();
  EXPECT_TRUE(state.currentPaper);
  state.dueReviews = {DremaQuestion{}};
  state.startCoachFromReviews();
  EXPECT_FALSE(state.currentPaper);
  EXPECT_EQ(state.coachMockQuestions.size(), 1u);
}

// The question asked about is 5 and the service grades 8. The item is passed on unchanged, so a
// caller has to compare questionId before showing the mark.
TEST_F(DeskPapers, AGradeForAnotherQuestionIsReturned) {
  fake.on("POST /api/v1/questions/grade", 200,
          R"({"results": [{"questionId": 8, "correctIndex": 1, "isCorrect": false}]})");
  auto item = await(state.gradeCoachAnswer(5, 2));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->questionId, 8);
  EXPECT_EQ(nlohmann::json::parse(fake.log().back().body),
            nlohmann::json::parse(R"({"answers": [{"questionId": 5, "choice": 2}]})"));
}

// The first call has neither a token nor an outcome and sends nothing. The second is compared as
// text, which fixes the order of the three fields and shows that nothing else is sent.
TEST_F(DeskPapers, ReviewsAreRecordedOnlyWithAnOutcome) {
  DremaQuestion q;
  q.id = 5;
  signOut();
  await(state.recordCoachReview(q, QuestionOutcome::none, AttemptConfidence::sure, true));
  EXPECT_TRUE(fake.log().empty());
  state.dremaToken = plumo::test::liveJwt("u1");
  fake.on("POST /api/v1/practice/review", 200, "{}");
  await(state.recordCoachReview(q, QuestionOutcome::shaky, AttemptConfidence::unsure, std::nullopt));
  ASSERT_EQ(fake.log().size(), 1u);
  EXPECT_EQ(fake.log()[0].body, R"({"questionId":5,"outcome":"shaky","confidence":"unsure"})");
}

// Compared as text because the order of the keys is part of what is promised. A choice of -1
// leaves as studentChoice -2 with dontKnow set, and an unmarked answer has an explicit null for
// `correct`.
TEST_F(DeskPapers, TheCoachPacketKeepsItsOrderAndSaysDontKnow) {
  DremaQuestion q;
  q.id = 5;
  q.subject = "Physics";
  q.topic = "Optics";
  q.questionText = "Why?";
  q.options = {{"A", "because", true}};
  QuestionAttempt dontKnow;
  dontKnow.choice = -1;
  dontKnow.confidence = AttemptConfidence::guessing;
  EXPECT_EQ(coachContextPacket(q, dontKnow).dump(),
            R"({"type":"coach","questionId":5,"subject":"Physics","topic":"Optics","questionText":"Why?",)"
            R"("options":[{"label":"A","text":"because","isCorrect":true}],"studentChoice":-2,"correct":null,)"
            R"("dontKnow":true,"confidence":"guessing"})");
  // The optional parts appear when they have a value: latex, solution and studentText join the
  // packet here, and confidence, which this attempt lacks, is missing from it.
  q.latexContent = "x^2";
  q.solution = "s";
  QuestionAttempt answered;
  answered.choice = 0;
  answered.text = "light";
  answered.correct = true;
  EXPECT_EQ(
      coachContextPacket(q, answered).dump(),
      R"({"type":"coach","questionId":5,"subject":"Physics","topic":"Optics","questionText":"Why?","latex":"x^2",)"
      R"("options":[{"label":"A","text":"because","isCorrect":true}],"solution":"s","studentChoice":0,)"
      R"("studentText":"light","correct":true,"dontKnow":false})");
  // An attempt without a choice gives null, distinct from both an option's index and the -2 of
  // "don't know".
  EXPECT_EQ(coachContextPacket(q, QuestionAttempt{})["studentChoice"], nullptr);
}

// The packet travels as one control message of the real tutor transport.
TEST_F(DeskPapers, TheCoachContextGoesOutWhileTheTutorIsConnected) {
  plumo::test::FakeTutor tutor;
  // The tutor's script waits for a single message and then ends the call, so the test needs no
  // more traffic than the packet itself.
  tutor.pushScript({plumo::test::waitForMessages(1), plumo::test::finishWith(grpc::Status::OK)});
  auto bases = serviceBases();
  setServiceBases({bases.webApi, "http://" + tutor.address(), bases.learningService});
  DremaQuestion q;
  q.id = 5;
  QuestionAttempt attempt;
  attempt.choice = 1;
  state.forwardCoachContext(q, attempt);  // not connected: nothing
  ruvoInit();
  ruvoConnect("female", "en", std::nullopt, false);
  // Set by hand: forwardCoachContext() goes by the state's flag. The call made before connecting
  // must leave no trace, which the check for exactly one message below confirms.
  state.ruvoConnected = true;
  state.forwardCoachContext(q, attempt);
  ASSERT_TRUE(tutor.waitUntil([](const auto& calls) { return !calls.empty() && !calls[0].messages.empty(); }));
  ruvoDisconnect();
  setServiceBases(bases);
  state.ruvoConnected = false;
  auto calls = tutor.calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].messages.size(), 1u);
  // Field 4, length-delimited: the control text.
  const auto& m = calls[0].messages[0];
  ASSERT_GE(m.size(), 2u);
  // A protobuf tag is the field number shifted left by three, plus the wire type: (4 << 3) | 2 is
  // 34, or 0x22.
  EXPECT_EQ(m[0], 0x22);
  // Reads the length as a varint: seven bits a byte, lowest group first, with the top bit set
  // while more follow. The bytes AC 02 would give 0x2C + (2 << 7) = 44 + 256 = 300.
  size_t at = 1, length = 0;
  for (int shift = 0; at < m.size(); shift += 7) {
    length |= static_cast<size_t>(m[at] & 0x7f) << shift;
    if ((m[at++] & 0x80) == 0) break;
  }
  // The text must fill the message to its last byte, so no other field can follow it.
  ASSERT_EQ(at + length, m.size());
  EXPECT_EQ(std::string(m.begin() + static_cast<long>(at), m.end()), coachContextPacket(q, attempt).dump());
}

}  // namespace
}  // namespace plumo::app::test
