// One coaching session's state: the question shown, the student's provisional pick and
// confidence, whether the question is still being answered or already revealed, and each
// question's answer written into a PaperAttempt (the record store the live exam uses). It does
// no input or output of its own; the overlay hands it grades and outcomes. Change-notifying.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/drema/paper_records.h"
#include "base/listeners.h"
#include "desk/exam/coach_question_state.h"

namespace plumo::desk {

enum class CoachPhase { committing, revealed };
// "CoachPhase.committing".
std::string toString(CoachPhase phase);

// "CoachQuestionState.read".
std::string toString(CoachQuestionState state);

class CoachController {
 public:
  // Records go to `attempt`, or to a new empty one.
  explicit CoachController(std::vector<app::DremaQuestion> questions,
                           std::optional<app::PaperAttempt> attempt = std::nullopt);
  // Records go to the attempt `source` gives at each use (someone else's, such as the open
  // paper's); while it gives none they go to the controller's own.
  CoachController(std::vector<app::DremaQuestion> questions, std::function<app::PaperAttempt*()> source);
  CoachController(const CoachController&) = delete;
  CoachController& operator=(const CoachController&) = delete;

  // ---- listeners ----
  int addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
  void removeListener(int token) { listeners_.remove(token); }

  // ---- reading ----
  const std::vector<app::DremaQuestion>& questions() const { return questions_; }
  const app::DremaQuestion& question() const { return questions_.at(static_cast<size_t>(index_)); }
  // The shown question's record, made (empty) when missing.
  app::QuestionAttempt& current();
  app::PaperAttempt& attempt();
  int index() const { return index_; }
  int total() const { return static_cast<int>(questions_.size()); }
  bool isLast() const { return index_ >= total() - 1; }
  std::string progressLabel() const;
  bool wasCorrect();
  // The grader's index when it gave one, else the first option flagged correct; none without.
  std::optional<int> correctIndex() const;
  CoachQuestionState stateOf(const app::DremaQuestion& question);
  std::optional<int> pickIndex() const { return pick_; }
  app::AttemptConfidence confidence() const { return confidence_; }
  CoachPhase phase() const { return phase_; }

  // ---- operations ----
  void pick(int option);
  void setConfidence(app::AttemptConfidence confidence);
  void commit(bool grade = true, std::optional<std::string> text = std::nullopt);
  void commitDontKnow();
  // The grader's verdict on the shown question; a negative index clears the override.
  void applyGrade(bool correct, int64_t correctIndex);
  // A verdict that came back for a question no longer shown: stored on that question's record
  // only, the shown question keeps its own.
  void storeGrade(int64_t questionId, bool correct, int64_t correctIndex);
  // No verdict came back for the question: a pick among options that carry a correct flag takes
  // its verdict from the flags, as an ungraded commit would; otherwise it stays unknown.
  void settleFromFlags(int64_t questionId);
  void markDiscussed();
  void markOutcome(app::QuestionOutcome outcome);
  bool goTo(int index);
  bool next();
  bool skip();

 private:
  void notify() { listeners_.notify(); }
  const app::DremaQuestion* questionById(int64_t id) const;

  std::vector<app::DremaQuestion> questions_;
  app::PaperAttempt own_;
  std::function<app::PaperAttempt*()> source_;
  int index_ = 0;
  std::optional<int> pick_;
  std::optional<int> override_;
  app::AttemptConfidence confidence_ = app::AttemptConfidence::unsure;
  CoachPhase phase_ = CoachPhase::committing;
  Listeners listeners_;
};

}  // namespace plumo::desk
