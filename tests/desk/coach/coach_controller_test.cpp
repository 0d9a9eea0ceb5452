// The coach session's controller alone: its state machine as one table of cases, the commit
// rules, grades (also late and failed ones), moving between questions and the question states.
#include "desk/coach/coach_controller.h"

#include <gtest/gtest.h>

#include <functional>

namespace plumo::desk {
namespace {

using app::AttemptConfidence;
using app::DremaQuestion;

// Four options labelled A to D. With `correct` = −1 no index matches, so no option carries the
// flag.
DremaQuestion mcq(int64_t id, int correct = 1) {
  DremaQuestion q;
  q.id = id;
  q.questionType = "MCQ";
  q.questionText = "Question " + std::to_string(id);
  for (int i = 0; i < 4; ++i) q.options.push_back({std::string(1, char('A' + i)), "option", i == correct});
  return q;
}
// Has no options, so there is no flag to take a verdict from.
DremaQuestion typed(int64_t id) {
  DremaQuestion q;
  q.id = id;
  q.questionType = "SUBJECTIVE";
  return q;
}

// Counts the controller's notifications. The listener holds `this`, so the object must stay where
// it was built.
struct Watched {
  CoachController c;
  int notified = 0;
  explicit Watched(std::vector<DremaQuestion> qs) : c(std::move(qs)) {
    c.addListener([this] { ++notified; });
  }
};

// One row of the table: `before` prepares the state, `event` is the step under test, and the
// index, phase and notification are those expected after it.
struct Step {
  const char* name;
  std::function<void(CoachController&)> before;  // brings the controller to the "from" state
  std::function<bool(CoachController&)> event;   // answers the event's return (true for void ones)
  bool returns;
  int index;
  CoachPhase phase;
  bool notifies;
  std::function<void(CoachController&)> check;
};

TEST(CoachController, TransitionTable) {
  auto none = [](CoachController&) {};
  // Picks option 2 while option 1 carries the flag, so the rows built on this start from a wrong
  // answer.
  auto reveal = [](CoachController& c) {
    c.pick(2);
    c.commit();
  };
  auto toLast = [](CoachController& c) { c.goTo(2); };
  // For `skip`, `next` and `goTo` the return says whether the index moved. Skipping the last
  // question therefore returns false, yet it still marks the question and notifies, while `next`
  // there changes nothing and stays silent. Once revealed, the answer is fixed: picks, confidence,
  // a second commit and a skip are ignored without a notification, but grades and marks are still
  // accepted.
  const std::vector<Step> steps = {
      {"construction", none, [](CoachController&) { return true; }, true, 0, CoachPhase::committing, false,
       [](CoachController& c) {
         // A new controller has no pick and a default confidence, and its label counts questions
         // from 1 although the index starts at 0.
         EXPECT_FALSE(c.pickIndex());
         EXPECT_EQ(c.confidence(), AttemptConfidence::unsure);
         EXPECT_EQ(c.progressLabel(), "Question 1 of 3");
       }},
      {"pick", none, [](CoachController& c) { c.pick(3); return true; }, true, 0, CoachPhase::committing, true,
       [](CoachController& c) { EXPECT_EQ(c.pickIndex(), 3); }},
      {"confidence", none, [](CoachController& c) { c.setConfidence(AttemptConfidence::sure); return true; }, true, 0,
       CoachPhase::committing, true, [](CoachController& c) { EXPECT_EQ(c.confidence(), AttemptConfidence::sure); }},
      {"commit", [](CoachController& c) { c.pick(1); }, [](CoachController& c) { c.commit(); return true; }, true, 0,
       CoachPhase::revealed, true,
       [](CoachController& c) {
         // Pick 1 matches the flagged option, so a plain commit reaches the verdict by itself,
         // without a grade.
         EXPECT_EQ(c.current().choice, 1);
         EXPECT_EQ(c.current().correct, true);
         EXPECT_EQ(c.current().confidence, AttemptConfidence::unsure);
       }},
      {"don't know", [](CoachController& c) { c.pick(1); }, [](CoachController& c) { c.commitDontKnow(); return true; },
       true, 0, CoachPhase::revealed, true,
       [](CoachController& c) {
         // Replaces the pick made just before. That pick was the flagged option, yet the answer
         // does not count as correct.
         EXPECT_EQ(c.current().choice, -1);
         EXPECT_FALSE(c.current().correct);
       }},
      {"skip, not last", none, [](CoachController& c) { return c.skip(); }, true, 1, CoachPhase::committing, true,
       [](CoachController& c) { EXPECT_EQ(c.stateOf(c.questions()[0]), CoachQuestionState::skipped); }},
      {"skip, last", toLast, [](CoachController& c) { return c.skip(); }, false, 2, CoachPhase::committing, true,
       [](CoachController& c) { EXPECT_EQ(c.stateOf(c.questions()[2]), CoachQuestionState::skipped); }},
      {"pick, revealed", reveal, [](CoachController& c) { c.pick(0); return true; }, true, 0, CoachPhase::revealed, false,
       [](CoachController& c) { EXPECT_EQ(c.pickIndex(), 2); }},
      {"confidence, revealed", reveal, [](CoachController& c) { c.setConfidence(AttemptConfidence::guessing); return true; },
       true, 0, CoachPhase::revealed, false,
       [](CoachController& c) { EXPECT_EQ(c.confidence(), AttemptConfidence::unsure); }},
      {"commit, revealed", reveal, [](CoachController& c) { c.commitDontKnow(); return true; }, true, 0,
       CoachPhase::revealed, false, [](CoachController& c) { EXPECT_EQ(c.current().choice, 2); }},
      {"skip, revealed", reveal, [](CoachController& c) { return c.skip(); }, false, 0, CoachPhase::revealed, false,
       [](CoachController& c) { EXPECT_FALSE(c.current().skipped); }},
      {"grade, committing", none, [](CoachController& c) { c.applyGrade(true, 3); return true; }, true, 0,
       CoachPhase::committing, true,
       [](CoachController& c) {
         // The grade's index 3 takes precedence over the question's own flag on option 1. Grading
         // sets a verdict but does not reveal the question.
         EXPECT_EQ(c.correctIndex(), 3);
         EXPECT_EQ(c.current().correctIndex, 3);
         EXPECT_TRUE(c.wasCorrect());
       }},
      {"grade, revealed", reveal, [](CoachController& c) { c.applyGrade(false, 0); return true; }, true, 0,
       CoachPhase::revealed, true, [](CoachController& c) { EXPECT_FALSE(c.wasCorrect()); }},
      {"discussed", reveal, [](CoachController& c) { c.markDiscussed(); return true; }, true, 0, CoachPhase::revealed,
       true, [](CoachController& c) { EXPECT_TRUE(c.current().discussed); }},
      {"outcome", none, [](CoachController& c) { c.markOutcome(app::QuestionOutcome::shaky); return true; }, true, 0,
       CoachPhase::committing, true, [](CoachController& c) { EXPECT_TRUE(c.attempt().existing(1)); }},
      {"next", reveal, [](CoachController& c) { return c.next(); }, true, 1, CoachPhase::committing, true, none},
      {"next, last", toLast, [](CoachController& c) { return c.next(); }, false, 2, CoachPhase::committing, false, none},
      {"goTo a committed one", [](CoachController& c) {
         // Confidence and pick must come before the commit, which locks them, and the grade before
         // `next`, because `applyGrade` judges the question being shown.
         c.setConfidence(AttemptConfidence::guessing);
         c.pick(2);
         c.commit();
         c.applyGrade(false, 3);
         c.next();
       },
       [](CoachController& c) { return c.goTo(0); }, true, 0, CoachPhase::revealed, true,
       [](CoachController& c) {
         // All three values come back from the stored record, including the graded index 3 in
         // place of the flagged 1.
         EXPECT_EQ(c.pickIndex(), 2);
         EXPECT_EQ(c.correctIndex(), 3);
         EXPECT_EQ(c.confidence(), AttemptConfidence::guessing);
       }},
      {"goTo a skipped one", [](CoachController& c) {
         c.setConfidence(AttemptConfidence::sure);
         c.skip();
       },
       [](CoachController& c) { return c.goTo(0); }, true, 0, CoachPhase::committing, true,
       [](CoachController& c) {
         // Only a committed question reopens as revealed. A skipped one starts over and can still
         // be answered.
         EXPECT_FALSE(c.pickIndex());
         EXPECT_EQ(c.confidence(), AttemptConfidence::unsure);  // a skip stores no confidence
       }},
      {"goTo the present", none, [](CoachController& c) { return c.goTo(0); }, false, 0, CoachPhase::committing, false, none},
      {"goTo negative", none, [](CoachController& c) { return c.goTo(-1); }, false, 0, CoachPhase::committing, false, none},
      {"goTo past the end", none, [](CoachController& c) { return c.goTo(3); }, false, 0, CoachPhase::committing, false,
       none},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // Each row gets a fresh controller, so no row depends on the ones before it. The typed
    // question comes last, at index 2.
    Watched w({mcq(1), mcq(2), typed(3)});
    s.before(w.c);
    // Taken after the preparation, whose own notifications must not count. The check below asks
    // only whether the event notified, not how often.
    int before = w.notified;
    EXPECT_EQ(s.event(w.c), s.returns);
    EXPECT_EQ(w.c.index(), s.index);
    EXPECT_EQ(w.c.phase(), s.phase);
    EXPECT_EQ(w.notified > before, s.notifies);
    s.check(w.c);
  }
}

TEST(CoachController, CommitRules) {
  // A blank typed answer with no pick is "I don't know", with no text.
  CoachController blank({typed(1)});
  // The text is trimmed before it is judged, so spaces alone are the same as no answer.
  blank.commit(false, std::string("   "));
  EXPECT_EQ(blank.current().choice, -1);
  EXPECT_FALSE(blank.current().text);
  // A typed answer while an option is picked keeps the text only.
  CoachController both({mcq(1)});
  both.pick(1);
  // Typed text wins over the pick: the choice is dropped, and with it the verdict that the flagged
  // option 1 would have given.
  both.commit(true, std::string("  x = 4 "));
  EXPECT_EQ(both.current().text, "x = 4");
  EXPECT_FALSE(both.current().choice);
  EXPECT_FALSE(both.current().correct);
  // Ungraded: the pick without a verdict until a grade arrives.
  CoachController ungraded({mcq(1)});
  ungraded.pick(1);
  // The argument `false` holds the verdict back, so even the flagged option is not yet correct.
  ungraded.commit(false);
  EXPECT_EQ(ungraded.current().choice, 1);
  EXPECT_FALSE(ungraded.wasCorrect());
  // A pick outside the options leaves the verdict as it was.
  CoachController outside({mcq(1)});
  // The options end at index 3. The controller stores the pick as given and does not clamp or
  // refuse it.
  outside.pick(7);
  outside.commit();
  EXPECT_EQ(outside.current().choice, 7);
  EXPECT_FALSE(outside.current().correct);
}

TEST(CoachController, CorrectIndexFallsBackToTheFlags) {
  CoachController c({mcq(1, 2), mcq(2, -1)});
  // The index sent by the grade overrides the flag on option 2.
  c.applyGrade(false, 3);
  EXPECT_EQ(c.correctIndex(), 3);
  // A negative index clears the override, so the flag on option 2 counts again.
  c.applyGrade(false, -1);
  EXPECT_EQ(c.correctIndex(), 2);
  EXPECT_FALSE(c.current().correctIndex);
  // `next` needs no commit first; the first question is left unanswered.
  c.next();
  EXPECT_FALSE(c.correctIndex());  // no flag, no override
}

TEST(CoachController, ALateGradeLandsOnTheQuestionItGraded) {
  CoachController c({mcq(1), mcq(2)});
  c.pick(1);
  c.commit(false);
  c.next();
  // `storeGrade` finds the question by its id, not its position, so a reply that arrives after
  // moving on still reaches question 1. `applyGrade` would have judged question 2 here.
  c.storeGrade(1, true, 1);
  EXPECT_EQ(c.attempt().existing(1)->correct, true);
  EXPECT_EQ(c.attempt().existing(1)->correctIndex, 1);
  // `existing` only looks a record up. Neither moving to question 2 nor the late grade has created
  // one for it.
  EXPECT_FALSE(c.attempt().existing(2));  // the shown question is not judged
  EXPECT_FALSE(c.wasCorrect());
  EXPECT_EQ(c.correctIndex(), 1);  // question 2's own flag, no override carried over
}

TEST(CoachController, AFailedGradeTakesTheVerdictFromTheFlags) {
  CoachController c({mcq(1, 1), mcq(2, -1)});
  c.pick(1);
  c.commit(false);
  // Stands in for a grade that never came: the stored choice 1 is compared with the flagged option
  // 1.
  c.settleFromFlags(1);
  EXPECT_TRUE(c.wasCorrect());
  c.next();
  c.pick(0);
  c.commit(false);
  // No option of question 2 is flagged, so there is nothing to compare the choice with.
  c.settleFromFlags(2);
  EXPECT_FALSE(c.current().correct);  // no flags: unknown
  CoachController dk({mcq(1, 1)});
  dk.commitDontKnow();
  dk.settleFromFlags(1);
  EXPECT_FALSE(dk.current().correct);
}

TEST(CoachController, QuestionStatesAndAnEarlierAnswer) {
  app::PaperAttempt earlier;
  // Records are kept by question id, so this is an answer to the first question below.
  earlier.attemptFor(1).choice = 0;
  CoachController c({mcq(1), mcq(2), mcq(3)}, earlier);
  EXPECT_EQ(c.phase(), CoachPhase::committing);  // the earlier answer is not read at the start
  // The stored answer is enough for this state, although the question is still open for a new
  // answer.
  EXPECT_EQ(c.stateOf(c.questions()[0]), CoachQuestionState::read);
  c.goTo(1);
  (void)c.current();  // a record without an answer or a skip
  EXPECT_EQ(c.stateOf(c.questions()[1]), CoachQuestionState::unread);
  // Skipping also moves on to index 2, which is why the test has to go back to index 1 below.
  c.skip();
  EXPECT_EQ(c.stateOf(c.questions()[1]), CoachQuestionState::skipped);
  // Being the question on show does not make it read.
  EXPECT_EQ(c.stateOf(c.questions()[2]), CoachQuestionState::unread);
  c.goTo(1);
  // Answering a question that was skipped clears the skip mark, so it counts as read from then on.
  c.commitDontKnow();
  EXPECT_EQ(c.stateOf(c.questions()[1]), CoachQuestionState::read);
  EXPECT_FALSE(c.current().skipped);
  EXPECT_EQ(toString(CoachQuestionState::skipped), "CoachQuestionState.skipped");
  EXPECT_EQ(toString(CoachPhase::revealed), "CoachPhase.revealed");
}

TEST(CoachController, RecordsGoToTheGivenAttemptWhileItIsThere) {
  std::optional<app::PaperAttempt> paper = app::PaperAttempt{};
  // The lambda holds `paper` by reference, so `paper` is declared first and outlives the
  // controller. A null return means there is no attempt to write to.
  CoachController c({mcq(1)}, [&]() -> app::PaperAttempt* { return paper ? &*paper : nullptr; });
  c.pick(1);
  c.commit();
  // The record was written straight into the given attempt.
  EXPECT_EQ(paper->existing(1)->choice, 1);
  paper.reset();  // the paper was closed elsewhere: the controller's own records take over
  // The controller's own records start empty: the answer given while the paper was there is not
  // carried over to them.
  EXPECT_FALSE(c.current().choice);
}

}  // namespace
}  // namespace plumo::desk
