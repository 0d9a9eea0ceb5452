// The desk's practice journeys against the fake learning service, as a guest: the goals window
// saying that signing in comes first, a warm-up game played, the coach's question cards, a subject
// practised across a sign-in, and a timed paper submitted from the narrow page's answer sheet.
#include <thread>

#include "engine/services/google_signin.h"
#include "tests/journeys/desk_journey.h"

// After gtest: Xlib's macros would rename gtest's own names.
#include <X11/Xlib.h>

namespace plumo::journey {
namespace {

class DeskPractice : public DeskJourney {
 protected:
  // A guest's desk, with the service for the learning data.
  void startAsGuest() {
    launch({}, services());
    onboardAsGuest("Mira", "High school", "K\u201312 subjects");
    need(named("heading", "Your desk"), "the desk");
  }
};

std::function<bool(const Node&)> button(const std::string& name) { return named("push button", name); }

TEST_F(DeskPractice, GoalsAskAGuestToSignInFirstAndAWarmUpPlays) {
  startAsGuest();
  tap(anyNamed("Preparing for an exam? Add a goal"), "the desk's goal link");
  need(named("heading", "Sign in to continue"), "the goals window's sign-in need");
  need(button("Sign in with Google"), "its Google button");
  EXPECT_FALSE(a11y->waitFor(button("+ Add a goal"), 1s)) << "a guest is offered a form that cannot be saved";
  settledShot("goals for a guest");
  tap(button("Close"), "the goals window's Close");

  tap(button("Play"), "the warm-up card's Play");
  tap(anyNamed("Number slide"), "the number slide game");
  need(anyNamed("0 moves"), "a fresh board");
  // The tile beside the blank moves into it.
  Node blank = need(anyNamed("blank"), "the blank cell");
  std::optional<Node> beside;
  for (const Node& n : a11y->read()) {
    if (n.name.size() != 1 || n.name[0] < '1' || n.name[0] > '8' || n.width < 40) continue;
    int dx = std::abs(n.centreX() - blank.centreX()), dy = std::abs(n.centreY() - blank.centreY());
    if ((dx < 8 && dy > 20 && dy < blank.height * 2) || (dy < 8 && dx > 20 && dx < blank.width * 2)) beside = n;
  }
  ASSERT_TRUE(beside) << describe(a11y->read());
  hands->tap(beside->centreX(), beside->centreY());
  need(anyNamed("1 move"), "the move counted");
}

TEST_F(DeskPractice, TheCoachNumbersEachQuestionItShows) {
  startAsGuest();
  tap(anyNamed("Practise PYQ with Ruvo"), "the desk's practice tile");
  tap(button("Start"), "quick practice");
  for (const char* stamp : {"Q1", "Q2", "Q3"}) {
    need(named("label", stamp), std::string("the card stamped ") + stamp);
    tap(nameStarts("push button", "A. "), "the first option");
    tap(button("Lock in my answer"), "Lock in my answer");
    need(anyNamed("Checking\u2026"), "the grade on its way");
    tap(button("Got it"), "Got it");
  }
  need(anyNamed("Nice work."), "the session's summary");
  EXPECT_EQ(service.countOnce("POST /api/v1/questions/grade", 3), 3u);
}

// The service asks a guest to sign in before it gives questions, then serves the subject's.
constexpr const char* kQuestionsAfterSignIn = R"({
  "GET /api/v1/questions": [
    {"status": 401, "body": {"error": "Sign in to practise"}},
    {"body": {"questions": [
      {"id": 61, "subject": "Physics", "topic": "Motion", "questionText": "A ball is dropped. What grows as it falls?", "questionType": "MCQ",
       "options": [{"label": "A", "text": "its speed", "isCorrect": true}, {"label": "B", "text": "its mass", "isCorrect": false}]},
      {"id": 62, "subject": "Physics", "topic": "Motion", "questionText": "What is the unit of speed?", "questionType": "MCQ",
       "options": [{"label": "A", "text": "m/s", "isCorrect": true}, {"label": "B", "text": "kg", "isCorrect": false}]}]}}
  ]
})";

class DeskSignInMidway : public DeskPractice {
 protected:
  DeskSignInMidway() { moreRoutes = kQuestionsAfterSignIn; }
  void SetUp() override {
    DeskPractice::SetUp();
    // Google's consent, granted at once: the browser follows the page's redirect with a code.
    installBrowser("state=$(printf '%s' \"$1\" | sed -n 's/.*[?&]state=\\([^&]*\\).*/\\1/p')\n"
                   "curl -s -o /dev/null --max-time 10 \"http://127.0.0.1:" +
                   std::to_string(services::kRedirectPort) + "/callback?code=journey-code&state=$state\" &");
  }
  Env signInServices() {
    Env env = services("journey-client");
    env.push_back({"PLUMO_WEB_API_URL", service.url()});
    env.push_back({"PLUMO_GOOGLE_AUTH_URL", service.url() + "/consent"});
    return env;
  }
};

TEST_F(DeskSignInMidway, ASignInFromThePracticeKeepsTheSubjectItWasFor) {
  launch({}, signInServices());
  onboardAsGuest("Mira", "High school", "JEE");
  need(nameStarts("heading", "Good "), "the desk's greeting");
  // The syllabus, from the conversations page's suggestion.
  tap(named("push button", "Ruvo"), "the desk's tutor avatar");
  tap(anyNamed("Open my syllabus"), "the suggestion that opens the syllabus");
  tap(named("push button", "Practise Physics"), "the syllabus's Practise Physics", 30s);

  // The service wants a sign-in first: the coach asks for it in its own place.
  need(named("heading", "Sign in to continue"), "the coach's sign-in need");
  tap(named("push button", "Sign in with Google"), "its Google button");
  need(named("label", "Q1"), "the first question after signing in", 30s);
  need(named("label", "Physics"), "a question of the chosen subject");
  tap(named("push button", "A. its speed"), "an answer");
  tap(named("push button", "Lock in my answer"), "Lock in my answer");
  tap(named("push button", "Got it"), "Got it");
  need(named("label", "Q2"), "the next question");

  std::vector<std::string> asked;
  for (const auto& r : service.requests())
    if (r.rfind("GET /api/v1/questions", 0) == 0) asked.push_back(r);
  ASSERT_EQ(asked.size(), 2u) << "the questions were asked for " << asked.size() << " times";
  for (const auto& r : asked) EXPECT_NE(r.find("subject=Physics"), std::string::npos) << r;
  EXPECT_GE(service.countOnce("POST /auth/google", 1), 1u) << "the sign-in never reached the web API";
}

class NarrowDeskPractice : public DeskPractice {
 protected:
  NarrowDeskPractice() {
    // The window takes the screen's width: the exam page is narrow below 824.
    screenWidth = 800;
    screenHeight = 900;
  }
  void SetUp() override {
    DeskPractice::SetUp();
    // The window's shadow reaches past so small a screen, where a grab of it is refused: the
    // refusal then only leaves the grab out instead of ending the journey.
    previous_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    DeskPractice::TearDown();
    XSetErrorHandler(previous_);
  }
  XErrorHandler previous_ = nullptr;
};

TEST_F(NarrowDeskPractice, ASubmittedPaperReadsScoringThenSubmittedOnTheAnswerSheet) {
  startAsGuest();
  tap(anyNamed("Practise PYQ with Ruvo"), "the desk's practice tile");
  tap(button("2023"), "the paper's year");
  tap(button("Timed Mock test"), "the timed mock");
  need(named("label", "Q1"), "the paper's first question");
  tap(button("B. 20 m/s"), "an answer");
  tap(button("Answer sheet, 1 of 2 answered"), "the answer-sheet button");
  Node submit = need(button("Submit paper \u00b7 1 answered"), "the sheet's submit button");
  Node first = need(button("Question 1, answered"), "the answered cell");
  EXPECT_TRUE(first.selected) << "the shown question's cell is not marked";
  need(button("Question 2, not tried"), "the cell not tried");
  hands->tap(submit.centreX(), submit.centreY());
  need(anyNamed("Scoring\u2026"), "the sheet while the paper is scored");
  need(anyNamed("Paper scored"), "the result", 20s);
  tap(button("Review answers"), "the result's Review answers");
  need(button("Submitted"), "the sheet once scored");
  need(button("Question 1, answered"), "the answered cell after scoring");
  need(button("Question 2, not tried"), "the cell not tried after scoring");
}

}  // namespace
}  // namespace plumo::journey
