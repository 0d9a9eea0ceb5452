// The desk's practice journeys against the fake learning service, as a guest: the goals window
// saying that signing in comes first, a warm-up game played, the coach's question cards, and a
// timed paper submitted from the narrow page's answer sheet.
#include <thread>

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
  EXPECT_EQ(service.count("POST /api/v1/questions/grade"), 3u);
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
