/*
 * Moves a session through its questions, each going from committing to revealed. The pick and
 * confidence stay provisional in the controller until commit writes them to the question's record;
 * goTo rebuilds the controller's state from that record when a question is shown again. Verdicts
 * arrive separately, by applyGrade, storeGrade or settleFromFlags, and may concern a question that
 * is not shown. Changes end in a notification, sent after the state is complete.
 */
#include "base/text/trim.h"
#include "desk/coach/coach_controller.h"

#include <utility>

namespace plumo::desk {
namespace {

// Tells a wrong pick from a question whose options carry no answer at all.
bool anyFlagged(const app::DremaQuestion& q) {
  for (const auto& o : q.options)
    if (o.isCorrect) return true;
  return false;
}

}  // namespace

std::string toString(CoachPhase phase) {
  return phase == CoachPhase::committing ? "CoachPhase.committing" : "CoachPhase.revealed";
}

std::string toString(CoachQuestionState state) {
  switch (state) {
    case CoachQuestionState::read: return "CoachQuestionState.read";
    case CoachQuestionState::skipped: return "CoachQuestionState.skipped";
    case CoachQuestionState::unread: return "CoachQuestionState.unread";
  }
  return "";
}

CoachController::CoachController(std::vector<app::DremaQuestion> questions, std::optional<app::PaperAttempt> attempt)
    : questions_(std::move(questions)), own_(attempt ? std::move(*attempt) : app::PaperAttempt{}) {}

CoachController::CoachController(std::vector<app::DremaQuestion> questions, std::function<app::PaperAttempt*()> source)
    : questions_(std::move(questions)), source_(std::move(source)) {}

// The source is asked anew on each call, so the attempt behind the reference can differ from one
// call to the next; don't keep it.
app::PaperAttempt& CoachController::attempt() {
  if (source_)
    if (app::PaperAttempt* a = source_()) return *a;
  return own_;
}

app::QuestionAttempt& CoachController::current() { return attempt().attemptFor(question().id); }

std::string CoachController::progressLabel() const {
  return "Question " + std::to_string(index_ + 1) + " of " + std::to_string(total());
}

bool CoachController::wasCorrect() { return current().correct == true; }

std::optional<int> CoachController::correctIndex() const {
  // The grader's index wins over the flags and is returned without a range check.
  if (override_) return override_;
  const auto& options = question().options;
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i].isCorrect) return static_cast<int>(i);
  return std::nullopt;
}

// Uses existing() so that asking for a state makes no record. A record that is neither committed
// nor skipped still counts as unread, and an answer outweighs an earlier skip.
CoachQuestionState CoachController::stateOf(const app::DremaQuestion& q) {
  const app::QuestionAttempt* r = attempt().existing(q.id);
  if (!r) return CoachQuestionState::unread;
  if (r->committed()) return CoachQuestionState::read;
  return r->skipped ? CoachQuestionState::skipped : CoachQuestionState::unread;
}

void CoachController::pick(int option) {
  if (phase_ != CoachPhase::committing) return;
  pick_ = option;
  notify();
}

void CoachController::setConfidence(app::AttemptConfidence confidence) {
  if (phase_ != CoachPhase::committing) return;
  confidence_ = confidence;
  notify();
}

void CoachController::commit(bool grade, std::optional<std::string> text) {
  if (phase_ != CoachPhase::committing) return;
  app::QuestionAttempt& r = current();
  r.confidence = confidence_;
  // Typed text wins over a pick; text that is blank after trimming falls through to the pick, and
  // with no pick the choice is stored as -1.
  std::string typed = text ? plumo::trimmed(*text) : "";
  if (!typed.empty()) {
    r.text = typed;
  } else if (!pick_) {
    r.choice = -1;
  } else {
    r.choice = *pick_;
    const auto& options = question().options;
    // With grade false, or a pick outside the options, the record's verdict is left as it was.
    if (grade && *pick_ >= 0 && *pick_ < static_cast<int>(options.size()))
      r.correct = options[static_cast<size_t>(*pick_)].isCorrect;
  }
  // A skipped question can be reopened and answered, so the mark has to go.
  r.skipped = false;
  phase_ = CoachPhase::revealed;
  notify();
}

void CoachController::commitDontKnow() {
  // Without the reset, commit would store the earlier pick instead of -1.
  pick_.reset();
  commit();
}

void CoachController::applyGrade(bool correct, int64_t correctIndex) {
  app::QuestionAttempt& r = current();
  r.correct = correct;
  override_ = correctIndex < 0 ? std::nullopt : std::optional<int>(static_cast<int>(correctIndex));
  // Kept on the record too, so that goTo can restore the override later.
  r.correctIndex = override_;
  notify();
}

void CoachController::storeGrade(int64_t questionId, bool correct, int64_t correctIndex) {
  // The shown question also needs override_ updated; for another question, touching it would mark
  // the wrong option on screen.
  if (questionId == question().id) {
    applyGrade(correct, correctIndex);
    return;
  }
  app::QuestionAttempt& r = attempt().attemptFor(questionId);
  r.correct = correct;
  r.correctIndex = correctIndex < 0 ? std::nullopt : std::optional<int64_t>(correctIndex);
  notify();
}

void CoachController::settleFromFlags(int64_t questionId) {
  const app::DremaQuestion* q = questionById(questionId);
  app::QuestionAttempt* r = attempt().existing(questionId);
  // Without a flagged option each isCorrect is false, and settling would wrongly mark the pick as
  // incorrect.
  if (!q || !r || !r->choice || !anyFlagged(*q)) return;
  int64_t c = *r->choice;
  // A "don't know", stored as -1, stops here and stays without a verdict.
  if (c < 0 || c >= static_cast<int64_t>(q->options.size())) return;
  r->correct = q->options[static_cast<size_t>(c)].isCorrect;
  notify();
}

void CoachController::markDiscussed() {
  current().discussed = true;
  notify();
}

void CoachController::markOutcome(app::QuestionOutcome) {
  (void)current();
  notify();
}

bool CoachController::goTo(int index) {
  if (index < 0 || index >= total() || index == index_) return false;
  index_ = index;
  // Looked up after index_ has changed, because question() reads it.
  const app::QuestionAttempt* r = attempt().existing(question().id);
  if (r && r->committed()) {
    pick_ = r->choice ? std::optional<int>(static_cast<int>(*r->choice)) : std::nullopt;
    override_ = r->correctIndex ? std::optional<int>(static_cast<int>(*r->correctIndex)) : std::nullopt;
    phase_ = CoachPhase::revealed;
  } else {
    pick_.reset();
    override_.reset();
    phase_ = CoachPhase::committing;
  }
  confidence_ = r && r->confidence ? *r->confidence : app::AttemptConfidence::unsure;
  notify();
  return true;
}

bool CoachController::next() {
  if (isLast()) return false;
  return goTo(index_ + 1);
}

// On the last question the skip is still recorded, but the result is false and the notification is
// sent here, since goTo sends none.
bool CoachController::skip() {
  if (phase_ != CoachPhase::committing) return false;
  current().skipped = true;
  if (next()) return true;
  notify();
  return false;
}

const app::DremaQuestion* CoachController::questionById(int64_t id) const {
  for (const auto& q : questions_)
    if (q.id == id) return &q;
  return nullptr;
}

}  // namespace plumo::desk
