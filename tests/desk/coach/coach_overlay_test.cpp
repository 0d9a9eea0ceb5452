// The coach screen on a real state against the fake learning service, headless: where its
// questions come from, the tutor surface while it is open, the icons of its two main buttons,
// lock-in and grading (also late and failed grades), the ratings sent to the service, the summary
// and the page margin.
#include <gtest/gtest.h>

#include "desk/tokens/desk_tokens.h"
#include "tests/desk/coach/coach_fixture.h"
#include "tests/desk/icons.h"

namespace plumo::desk::test {
namespace {

using Millis = async::Millis;

// Opening borrows the tutor surface and closing gives it back: "page:3" stands before, "pyq:quick"
// while the coach is open, and "page:3" again after close().
TEST_F(CoachTest, WithNothingOpenItFetchesTenQuestionsAndGivesTheSurfaceBack) {
  state.ruvoSurface = "page:3";
  serveQuestions(Json::array({mcqJson(5)}));
  show();
  // With nothing picked the button is listed as "button disabled". Taking either form lets the
  // wait end as soon as the question is there, whatever the button's state.
  ASSERT_TRUE(until([&] { return shows("Lock in my answer") || test::find(*root, "button disabled", "Lock in my answer"); }));
  auto asked = fake.log();
  // An ASSERT, because back() on an empty log would be undefined. The count of one also shows that
  // the questions come in a single request.
  ASSERT_EQ(fake.count("GET /api/v1/questions"), 1u);
  EXPECT_EQ(asked.back().query, "page=1&limit=10");
  EXPECT_EQ(state.ruvoSurface, "pyq:quick");
  EXPECT_EQ(state.brush.tool, app::BrushTool::pan);  // the page opens for reading
  close();
  EXPECT_EQ(state.ruvoSurface, "page:3");
}

// A paper in the state takes the place of the fetch. Its id 7 gives "pyq:7", and its question can
// be tapped straight after show(), with no wait for a load.
TEST_F(CoachTest, AnOpenPaperNamesTheSurfaceAndSuppliesTheQuestions) {
  app::DremaPaper paper;
  paper.id = 7;
  paper.questions = {app::DremaQuestion::fromJson(mcqJson(5))};
  state.currentPaper = paper;
  // The attempt has to be there before the pick, which is read back at the end through
  // paperAttempt->existing(5).
  state.paperAttempt = app::PaperAttempt{};
  show();
  EXPECT_EQ(state.ruvoSurface, "pyq:7");
  ASSERT_TRUE(tap("button", "B. option 1"));
  // Set before the tap on the lock, since that tap sends the grading request and the fake needs
  // its reply by then.
  fake.on("POST /api/v1/questions/grade", 200, gradeReply(5, 1, true));
  ASSERT_TRUE(tap("button", "Lock in my answer"));
  ASSERT_TRUE(until([&] { return shows("Correct!"); }));
  // Choices count from 0, so "B. option 1" is recorded as 1.
  EXPECT_EQ(state.paperAttempt->existing(5)->choice, 1);  // the paper's own record
  // Counted at the end, so that a fetch at any point of the session would show.
  EXPECT_EQ(fake.count("GET /api/v1/questions"), 0u);
}

// "Lock in my answer" carries a lock in the accent's ink, "Discuss with Ruvo" the discussion
// bubbles in white on teal.
TEST_F(CoachTest, TheLockInAndDiscussButtonsShowTheirIcons) {
  serveQuestions(Json::array({mcqJson(5)}));
  fake.on("POST /api/v1/questions/grade", 200, gradeReply(5, 1, true));
  show();
  ASSERT_TRUE(until([&] { return shows("I don't know"); }));
  // An option is picked first: without one the button is listed as "button disabled", and the
  // lookup for "button" would not find it.
  ASSERT_TRUE(tap("button", "B. option 1"));
  // Returns an assertion result instead of asserting, so the same helper serves EXPECT_TRUE and
  // EXPECT_FALSE and a missing button is named in the message.
  auto showsIcon = [&](const char* label, DeskIcon icon, ui::Color ink) {
    auto n = test::find(*root, "button", label);
    if (!n) return ::testing::AssertionFailure() << "no " << label;
    // The last argument is a point 6 pixels in from the button's left edge at half its height: a
    // button at x 100, y 200 and 40 high gives {106, 220}.
    return test::showsIcon(*root, *n, icon, 18, ink, {n->rect.x + 6, n->rect.y + n->rect.height / 2});
  };
  EXPECT_TRUE(showsIcon("Lock in my answer", DeskIcon::lock, onAccent));
  ASSERT_TRUE(tap("button", "Lock in my answer"));
  ASSERT_TRUE(until([&] { return shows("Correct!"); }));
  EXPECT_TRUE(showsIcon("Discuss with Ruvo", DeskIcon::forum, 0xFFFFFFFF));
  // The same place and colour with another icon must fail, which shows that the check above tells
  // one glyph from another and does not just find white ink.
  EXPECT_FALSE(showsIcon("Discuss with Ruvo", DeskIcon::chat, 0xFFFFFFFF));
}

// Not knowing is still graded: the request goes out with choice -1, which cannot be mistaken for a
// pick because picks start at 0.
TEST_F(CoachTest, DontKnowAsksTheGraderWithMinusOne) {
  serveQuestions(Json::array({mcqJson(5)}));
  fake.on("POST /api/v1/questions/grade", 200, gradeReply(5, 1, false));
  show();
  ASSERT_TRUE(until([&] { return shows("I don't know"); }));
  EXPECT_TRUE(test::find(*root, "button disabled", "Lock in my answer"));  // nothing picked yet
  ASSERT_TRUE(tap("button", "I don't know"));
  // Checked with no wait after the tap, so the line has to change with the tap itself and not with
  // the reply.
  EXPECT_TRUE(shows("Checking…"));
  ASSERT_TRUE(until([&] { return shows("Let's work it out."); }));
  auto sent = bodies("POST /api/v1/questions/grade");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Json::parse(R"({"answers":[{"questionId":5,"choice":-1}]})"));
}

// A typed question can be locked in while its field is blank, unlike a choice question with
// nothing picked. It then goes straight to the worked solution.
TEST_F(CoachTest, ABlankTypedAnswerIsNotGraded) {
  serveQuestions(Json::array({typedJson(5)}));
  show();
  ASSERT_TRUE(until([&] { return shows("Lock in my answer"); }));
  ASSERT_TRUE(tap("button", "Lock in my answer"));
  // No until() here: with no request to wait for, the solution must show at once.
  EXPECT_TRUE(shows("Here's the worked solution."));
  EXPECT_EQ(fake.count("POST /api/v1/questions/grade"), 0u);
}

// One rating has three effects: a journal event, a practice review and the step to the next
// question.
TEST_F(CoachTest, ShakyGoesToTheJournalAndTheReview) {
  // Two questions, so that the rating leads to "Question 2 of 2" and not to the summary.
  serveQuestions(Json::array({mcqJson(5), mcqJson(6)}));
  fake.on("POST /api/v1/questions/grade", 200, gradeReply(5, 1, false));
  show();
  ASSERT_TRUE(until([&] { return shows("I don't know"); }));
  ASSERT_TRUE(tap("button", "A. option 0"));
  ASSERT_TRUE(tap("button", "Lock in my answer"));
  ASSERT_TRUE(until([&] { return shows("Not quite — here's why."); }));
  ASSERT_TRUE(tap("button", "Shaky"));
  // Both requests are awaited together, as either may arrive first. Reading element [0] of each
  // list below depends on it.
  ASSERT_TRUE(until([&] {
    return fake.count("POST /api/v1/journal/events") == 1 && fake.count("POST /api/v1/practice/review") == 1;
  }));
  EXPECT_EQ(bodies("POST /api/v1/journal/events")[0],
            Json::parse(R"({"eventType":"coach_shaky","refType":"question","refId":5})"));
  // The review is checked field by field, so it may carry more than these four. The journal event
  // above has to match as a whole.
  Json review = bodies("POST /api/v1/practice/review")[0];
  EXPECT_EQ(review["questionId"], 5);
  EXPECT_EQ(review["outcome"], "shaky");
  EXPECT_EQ(review["confidence"], "unsure");
  EXPECT_EQ(review["correct"], false);
  EXPECT_TRUE(shows("Question 2 of 2"));
}

// Four questions take the paths right, not known, right and skipped, which makes 2 right, 1 unsure
// and 1 skipped out of 4.
TEST_F(CoachTest, TheSummaryCountsTheSession) {
  serveQuestions(Json::array({mcqJson(5), mcqJson(6), mcqJson(7), mcqJson(8)}));
  // The three replies on one route are used up in the order given, one for each grading request.
  // They must follow the questions' order 5, 6, 7; question 8 is skipped and needs none.
  fake.on("POST /api/v1/questions/grade", 200, gradeReply(5, 1, true));
  fake.on("POST /api/v1/questions/grade", 200, gradeReply(6, 1, false));
  fake.on("POST /api/v1/questions/grade", 200, gradeReply(7, 1, true));
  show();
  ASSERT_TRUE(until([&] { return shows("I don't know"); }));
  // A failed ASSERT in here returns from the lambda alone. The test is marked as failed but runs
  // on, so later failures may just follow from the first.
  auto answerRight = [&](const char* label) {
    ASSERT_TRUE(tap("button", "B. option 1"));
    ASSERT_TRUE(tap("button", "Lock in my answer"));
    ASSERT_TRUE(until([&] { return shows("Correct!"); }));
    ASSERT_TRUE(tap("button", label));
  };
  answerRight("Got it");
  ASSERT_TRUE(tap("button", "I don't know"));
  ASSERT_TRUE(until([&] { return shows("Let's work it out."); }));
  ASSERT_TRUE(tap("button", "Revisit"));
  answerRight("Got it");
  // Skipping the last question ends the session, so the summary follows without another tap.
  ASSERT_TRUE(tap("button", "Skip"));
  ASSERT_TRUE(until([&] { return shows("Nice work."); }));
  EXPECT_TRUE(shows("2 right · 1 you flagged as unsure · 1 skipped, out of 4."));
  EXPECT_TRUE(shows("The one you skipped is still waiting in this topic."));
  EXPECT_TRUE(test::find(*root, "heading", "Session ended"));
  ASSERT_TRUE(tap("button", "Done"));
  // Exactly one, so "Done" closes the coach once and the summary did not close it earlier.
  EXPECT_EQ(closed, 1);
}

// The card's stamp numbers the question shown, on through the list and back through the chooser.
TEST_F(CoachTest, TheCardIsStampedWithTheShownQuestionsNumber) {
  serveQuestions(Json::array({mcqJson(5), mcqJson(6), mcqJson(7)}));
  show();
  ASSERT_TRUE(until([&] { return shows("I don't know"); }));
  EXPECT_TRUE(shows("Q1"));
  ASSERT_TRUE(tap("button", "Skip"));
  EXPECT_TRUE(shows("Q2"));
  // The old number must be gone too, or the next card might have been added beside the first.
  EXPECT_FALSE(shows("Q1"));
  ASSERT_TRUE(tap("button", "Skip"));
  EXPECT_TRUE(shows("Q3"));
  ASSERT_TRUE(tap("button", "Questions"));
  // Matched by its beginning, so the test depends on the number and the skipped state but not on
  // what else the chooser's label says.
  ASSERT_TRUE(tapStartingWith("Question 1, skipped"));
  EXPECT_TRUE(shows("Q1"));
  EXPECT_FALSE(shows("Q3"));
}

// The heading's left edge lies on the page margin: a window 1536 wide gives 136, the same pair
// that the test of coachMargin uses.
TEST_F(CoachTest, TheMarginGrowsWithTheWindow) {
  serveQuestions(Json::array({mcqJson(5)}));
  show({1536, 1000});
  ASSERT_TRUE(until([&] { return shows("I don't know"); }));
  auto eyebrow = test::find(*root, "heading", "Question 1 of 1");
  ASSERT_TRUE(eyebrow);
  EXPECT_DOUBLE_EQ(eyebrow->rect.x, 136);
}

TEST_F(CoachTest, AFailedLoadShowsTheStatusAndRetries) {
  fake.on("GET /api/v1/questions", 500, R"({"message":"down"})");
  show();
  // The title alone does not prove that the load is over, so the wait also needs the loading flag
  // to have fallen.
  ASSERT_TRUE(until([&] { return shows("Practise PYQ with Ruvo") && !state.coachQuestionsLoading; }));
  EXPECT_TRUE(shows("Guess first — then Ruvo explains, starting from your answer."));
  // The good reply replaces the 500 before the tap, because "Try again" sends its request at once.
  serveQuestions(Json::array({mcqJson(5)}));
  ASSERT_TRUE(tap("button", "Try again"));
  ASSERT_TRUE(until([&] { return shows("Question 1 of 1"); }));
}

// Out of reach, the coach says so in the status block's own words, with its retry.
TEST_F(CoachTest, AnUnreachableServiceReadsOfflineWithARetry) {
  ::setenv("PLUMO_DREMA_URL", "http://127.0.0.1:9", 1);  // nothing listens there
  // The address is changed before the coach opens, since opening it starts the request.
  show();
  // Waits on the state and not on the text, so a wrong wording fails in its own line below instead
  // of as a timeout here.
  ASSERT_TRUE(until([&] { return state.coachError.has_value() && !state.coachQuestionsLoading; }));
  EXPECT_TRUE(shows("You're offline")) << root->semanticDump();
  EXPECT_TRUE(shows("Check your connection and try again."));
  // This is what sets offline apart from a server error: after a 500 the guess-first line stays on
  // the screen.
  EXPECT_FALSE(shows("Guess first — then Ruvo explains, starting from your answer."));
  EXPECT_TRUE(shows("Try again"));
}

// Practising one subject: the sign-in and the retry of its status ask for that subject again.
TEST_F(CoachTest, SignInAndRetryKeepTheSubjectTheQuestionsWereAskedFor) {
  fake.on("GET /api/v1/questions", 401, R"({"error":"sign in to practise"})");
  // Asked for before the coach opens, so the status it first shows already belongs to Physics and
  // Heat.
  app::test::run(state.reloadCoachQuestions("Physics", "Heat"));
  show();
  ASSERT_TRUE(until([&] { return shows("Sign in with Google"); }));
  ASSERT_TRUE(tap("button", "Sign in with Google"));
  // Comparing the whole list checks two things: sign-in was asked for once, and with both subject
  // and topic.
  EXPECT_EQ(signIns, std::vector<std::string>{"Physics/Heat"});
  fake.on("GET /api/v1/questions", 500, R"({"error":"down"})");
  // Loaded again under the 500 while the coach is open, which turns the sign-in status into one
  // with a retry.
  app::test::run(state.reloadCoachQuestions("Physics", "Heat"));
  ASSERT_TRUE(until([&] { return shows("Try again"); }));
  serveQuestions(Json::array({mcqJson(5)}));
  ASSERT_TRUE(tap("button", "Try again"));
  ASSERT_TRUE(until([&] { return shows("Question 1 of 1"); }));
  // The newest request is the retry's. Had it lost the subject, the query would end after
  // "limit=10", as in the quick session.
  EXPECT_EQ(fake.log().back().query, "page=1&limit=10&subject=Physics&topic=Heat");
}

TEST_F(CoachTest, TheChooserJumpsBackAndASkippedQuestionAnsweredLaterIsNoLongerSkipped) {
  serveQuestions(Json::array({mcqJson(5), mcqJson(6)}));
  fake.on("POST /api/v1/questions/grade", 200, gradeReply(5, 1, false));
  show();
  ASSERT_TRUE(until([&] { return shows("I don't know"); }));
  // Leaves question 1 marked as skipped, the state that the later answer has to clear.
  ASSERT_TRUE(tap("button", "Skip"));
  ASSERT_TRUE(shows("Question 2 of 2"));
  ASSERT_TRUE(tap("button", "Questions"));
  ASSERT_TRUE(tapStartingWith("Question 1, skipped"));
  ASSERT_TRUE(shows("Question 1 of 2"));
  ASSERT_TRUE(tap("button", "I don't know"));
  ASSERT_TRUE(until([&] { return shows("Let's work it out."); }));
  // The rating moves on to question 2, which is skipped in turn and so ends the session.
  ASSERT_TRUE(tap("button", "Got it"));
  ASSERT_TRUE(tap("button", "Skip"));
  ASSERT_TRUE(until([&] { return shows("Nice work."); }));
  EXPECT_TRUE(shows("0 right · 1 you flagged as unsure · 1 skipped, out of 2."));
}

TEST_F(CoachTest, TheHeaderFadesOverTheFirst28PixelsOfScrolling) {
  serveQuestions(Json::array({mcqJson(5)}));
  show();
  ASSERT_TRUE(until([&] { return shows("I don't know"); }));
  // The header's right end, where no question text scrolls beneath it.
  std::optional<ui::SemanticNode> mode;
  // The node is copied out before the scrolling, so both counts look at the same rectangle even if
  // the label is no longer listed by then.
  for (const auto& n : root->semantics())
    if (n.label == "Learning mode · Ruvo") mode = n;
  ASSERT_TRUE(mode);
  // Counts the pixels whose lowest byte, blue in 0xAARRGGBB, is under 0xC0: 0x20 counts as ink,
  // 0xF0 as paper. Each call renders afresh.
  auto inked = [&] {
    auto img = root->render(1);
    int dark = 0;
    for (int y = int(mode->rect.y); y < int(mode->rect.bottom()); ++y)
      for (int x = int(mode->rect.x); x < int(mode->rect.right()); ++x)
        dark += (img->pixel(x, y) & 0xFF) < 0xC0;
    return dark;
  };
  EXPECT_GT(inked(), 20);
  ui::PointerEvent wheel;
  wheel.phase = ui::PointerPhase::scroll;
  wheel.position = {700, 500};
  // Scrolls 40, past the 28 over which the header fades, so not one dark pixel may be left.
  wheel.scrollDelta = {0, 40};
  root->dispatchPointer(wheel);
  until([] { return true; });
  EXPECT_EQ(inked(), 0);
}

// A grade that comes back after the student moved on is the graded question's, not the shown one's.
TEST_F(CoachTest, AHeldGradeReleasedAfterGotItLeavesTheNextQuestionUnjudged) {
  // Question 6 has no flagged option, so a verdict on it could come from nothing but a grade. A
  // stray one from question 5 would show.
  serveQuestions(Json::array({mcqJson(5), mcqJson(6, -1)}));
  fake.on("POST /api/v1/questions/grade", {.status = 200, .body = gradeReply(5, 1, true), .hold = true, .stall = false, .location = ""});
  show();
  ASSERT_TRUE(until([&] { return shows("I don't know"); }));
  ASSERT_TRUE(tap("button", "B. option 1"));
  ASSERT_TRUE(tap("button", "Lock in my answer"));
  // The request has to be at the service before the student moves on, or the grade would not be a
  // late one.
  ASSERT_TRUE(fake.waitHeld(1));
  EXPECT_TRUE(shows("Checking…"));
  // A rating does not wait for its grade: the tap works while "Checking…" is still shown.
  ASSERT_TRUE(tap("button", "Got it"));
  EXPECT_TRUE(shows("Question 2 of 2"));
  fake.release();
  // Nothing on the screen should change when the late grade lands, so the wait is on the requests
  // in flight.
  ASSERT_TRUE(until([&] { return state.dremaRequestsInFlight() == 0; }));
  // Question 2 goes on unjudged: with no flags and a failed grade its verdict stays unknown.
  ASSERT_TRUE(tap("button", "A. option 0"));
  fake.on("POST /api/v1/questions/grade", 500, R"({"message":"down"})");
  ASSERT_TRUE(tap("button", "Lock in my answer"));
  ASSERT_TRUE(until([&] { return shows("Not quite — here's why."); }));
  ASSERT_TRUE(tap("button", "Got it"));
  ASSERT_TRUE(until([&] { return shows("Nice work."); }));
  // The late grade still counts for question 5, giving 1 right. Question 6 has no verdict and adds
  // to the total of 2 alone.
  EXPECT_TRUE(shows("1 right · 0 you flagged as unsure, out of 2."));
}

// No grade is not a wrong answer: the options' flags give the verdict.
TEST_F(CoachTest, AFailedGradeOfAFlaggedRightPickReadsCorrect) {
  // Question 5 flags option 1 as right and question 6 flags none. With both grades failing, the
  // flags are what makes the difference.
  serveQuestions(Json::array({mcqJson(5, 1), mcqJson(6, -1)}));
  fake.on("POST /api/v1/questions/grade", 500, R"({"message":"down"})");
  show();
  ASSERT_TRUE(until([&] { return shows("I don't know"); }));
  ASSERT_TRUE(tap("button", "B. option 1"));
  ASSERT_TRUE(tap("button", "Lock in my answer"));
  ASSERT_TRUE(until([&] { return shows("Correct!"); }));
  ASSERT_TRUE(tap("button", "Got it"));
  ASSERT_TRUE(until([&] { return fake.count("POST /api/v1/practice/review") == 1; }));
  EXPECT_EQ(bodies("POST /api/v1/practice/review")[0]["correct"], true);
  // Without flags the verdict stays unknown: the review carries none.
  ASSERT_TRUE(tap("button", "B. option 1"));
  ASSERT_TRUE(tap("button", "Lock in my answer"));
  ASSERT_TRUE(until([&] { return shows("Not quite — here's why."); }));
  ASSERT_TRUE(tap("button", "Got it"));
  ASSERT_TRUE(until([&] { return fake.count("POST /api/v1/practice/review") == 2; }));
  // The field is left out and not sent as false, although the screen said "Not quite": an unknown
  // verdict must not reach the service as a wrong answer.
  EXPECT_FALSE(bodies("POST /api/v1/practice/review")[1].contains("correct"));
}

// The shader is prepared in the background: the coach opens without it, takes it when it comes,
// and a coach closed before then leaves it untouched.
TEST_F(CoachTest, TheBrushShaderArrivesInTheBackground) {
  using Program = std::shared_ptr<const canvas::InkProgram>;
  // Holds one completer for each load asked for, so its size tells how often the coach called the
  // loader.
  std::vector<async::Completer<Program>> loads;
  shaderLoader = [&] {
    auto [task, done] = async::makePending<Program>();
    loads.push_back(done);
    // The explicit move is needed, as a name from a structured binding is not moved by itself on
    // return.
    return std::move(task);
  };
  serveQuestions(Json::array({mcqJson(5)}));
  show();
  ASSERT_TRUE(until([&] { return shows("Lock in my answer") || test::find(*root, "button disabled", "Lock in my answer"); }));
  ASSERT_EQ(loads.size(), 1u);
  auto program = std::make_shared<const canvas::InkProgram>();
  loads[0].resolve(program);
  root->flush();
  // Drops the completer first, so that a reference it might hold is not taken for the page's in
  // the count below.
  loads.clear();
  EXPECT_GE(program.use_count(), 2);  // the page draws with it now
  close();

  show();
  ASSERT_EQ(loads.size(), 1u);
  // Closed while its load is still pending; the program is resolved afterwards.
  close();
  auto late = std::make_shared<const canvas::InkProgram>();
  loads[0].resolve(late);
  loads.clear();
  // One owner is the test's own pointer, so the closed coach kept nothing.
  EXPECT_EQ(late.use_count(), 1);
}

// The tutor panel's expand badge opens the full tutor window through the coach's action.
TEST_F(CoachTest, TheTutorPanelOpensTheTutorWindow) {
  serveQuestions(Json::array({mcqJson(5)}));
  show();
  ASSERT_TRUE(until([&] { return shows("I don't know"); }));
  // The badge belongs to the panel and must not be there before the panel is opened.
  EXPECT_FALSE(test::find(*root, "button", "Open Ruvo"));
  ASSERT_TRUE(tap("button", "Ruvo"));
  // Time stands still unless the test moves it, so the panel's entry is run through by hand before
  // the badge is tapped.
  clock.advance(Millis(300));  // the panel has come in
  root->flush();
  ASSERT_TRUE(tap("button", "Open Ruvo"));
  EXPECT_EQ(tutorWindows, 1);
}

}  // namespace
}  // namespace plumo::desk::test
