// AppStatePapers: the paper list, the paper on screen with its local answers and the tracked
// attempt the service keeps for a timed mock (autosaves, submission, history, deletion), and the
// coach: its questions, grading, self-review, journal outcome and the practice context for the
// tutor.
// A paper visit runs from an open to endPaperAttempt or startCoachFromMock; each change of visit
// raises paperVisit_, and a tracked-attempt start or submission that began under an older visit
// changes nothing (else paper B could hold A's attempt and autosave over it). Autosaves go one
// PUT at a time; a newer save replaces the one waiting, so an older PUT never lands last.
#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/state/app_state.h"
#include "app/state/desk_loader.h"

namespace plumo::app {
namespace {

// "gotIt" of "QuestionOutcome.gotIt".
std::string outcomeName(QuestionOutcome o) {
  std::string s = toString(o);
  auto dot = s.find('.');
  // For "QuestionOutcome.gotIt" the dot is at index 15, so the name starts at 16. A string without
  // a dot comes back whole.
  return dot == std::string::npos ? s : s.substr(dot + 1);
}

}  // namespace

// ---- the paper list and the coach's questions ----

async::Task<void> AppState::loadPapers(std::string exam, std::string subject, std::optional<int64_t> year, bool force) {
  // Without force, a list already held or an error still set counts as the answer and no request
  // goes out. Force passes over both, but not over a load that is still running.
  if (papersLoading || (!force && (!papers.empty() || papersError))) co_return;
  LoaderFrame frame(papersLoading, &papersError, "[Papers] list failed: ");
  // The closure stays in a local until runLoader is done, because a coroutine lambda reads its
  // captures from the closure object and not from its own frame.
  std::function<async::Task<void>()> work = [this, exam, subject, year]() -> async::Task<void> {
    papers = co_await guard(drema().listPapers(exam, subject, year));
    // An empty reply is no failure but leaves a text, and while that text is set an unforced call
    // stops at the first check.
    if (papers.empty()) papersError = "No papers available yet.";
  };
  co_await runLoader(*this, frame, work);
}

// The first check does not compare subject or topic: while questions are held, another topic is
// loaded only with force. coachSubject and coachTopic change after that check, so a call that is
// turned away leaves them alone.
async::Task<void> AppState::loadCoachQuestions(std::string subject, std::string topic, bool force) {
  if (coachQuestionsLoading || (!force && (!coachQuestions.empty() || coachError))) co_return;
  coachSubject = subject;
  coachTopic = topic;
  LoaderFrame frame(coachQuestionsLoading, &coachError, "[Coach] questions load failed: ");
  std::function<async::Task<void>()> work = [this, subject, topic]() -> async::Task<void> {
    coachQuestions = (co_await guard(drema().getQuestions(10, subject, topic))).questions;
    if (coachQuestions.empty()) coachError = "No questions available yet.";
  };
  co_await runLoader(*this, frame, work);
}

// Sends the answer as a batch of one and picks its result by question id. A failed request and an
// empty reply both give nullopt, so the caller can't tell them apart; only the failure is logged.
async::Task<std::optional<DremaGradeItem>> AppState::gradeCoachAnswer(int64_t questionId, int64_t choice) {
  try {
    DremaAnswers one{{questionId, choice}};
    auto result = co_await guard(drema().gradeQuestions(std::move(one)));
    auto byId = result.byQuestionId();
    if (auto it = byId.find(questionId); it != byId.end()) co_return it->second;
    // Only one answer was sent, so a result listed under another id is still taken as its grade.
    if (!result.results.empty()) co_return result.results.front();
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[Coach] grade failed: ") + e.what());
  }
  co_return std::nullopt;
}

// Best effort: an outcome without a wire name, a missing sign-in or a failed request ends the call
// without an error for the caller. Only the failed request is logged.
async::Task<void> AppState::recordCoachReview(DremaQuestion question, QuestionOutcome outcome,
                                              std::optional<AttemptConfidence> confidence,
                                              std::optional<bool> correct) {
  auto wire = wireName(outcome);
  if (!wire) co_return;
  try {
    if (!co_await guard(ensureDremaAuth())) co_return;
    std::optional<std::string> confidenceName;
    if (confidence) confidenceName = wireName(*confidence);
    co_await guard(drema().recordReview(confidenceName, correct, *wire, question.id));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[Coach] review record skipped: ") + e.what());
  }
}

// gotIt is written to the journal as "coach_gotIt" with the question's id; none leaves no entry.
void AppState::logCoachOutcome(const DremaQuestion& question, QuestionOutcome outcome) {
  if (outcome == QuestionOutcome::none) return;
  logJournal("coach_" + outcomeName(outcome), "question", Json(question.id));
}

// Absent latex, solution, text and confidence are left out of the packet, while an absent choice
// or verdict is written as null. A reader can count on studentChoice and correct being there.
Json coachContextPacket(const DremaQuestion& question, const QuestionAttempt& attempt) {
  // The attempt records don't know as −1; the tutor's packet carries it as −2.
  const bool dontKnow = attempt.choice && (*attempt.choice == -1 || *attempt.choice == -2);
  Json packet;
  packet["type"] = "coach";
  packet["questionId"] = question.id;
  packet["subject"] = question.subject;
  packet["topic"] = question.topic;
  packet["questionText"] = question.questionText;
  if (question.latexContent) packet["latex"] = *question.latexContent;
  auto options = Json::array();
  for (const auto& o : question.options)
    options.push_back({{"label", o.label}, {"text", o.text}, {"isCorrect", o.isCorrect}});
  packet["options"] = std::move(options);
  if (question.solution) packet["solution"] = *question.solution;
  // No choice gives null, −1 and −2 both give −2, and a real choice such as 3 goes through as 3.
  packet["studentChoice"] = !attempt.choice ? Json(nullptr) : Json(dontKnow ? -2 : *attempt.choice);
  if (attempt.text) packet["studentText"] = *attempt.text;
  packet["correct"] = attempt.correct ? Json(*attempt.correct) : Json(nullptr);
  packet["dontKnow"] = dontKnow;
  if (attempt.confidence) packet["confidence"] = wireName(*attempt.confidence);
  return packet;
}

void AppState::forwardCoachContext(const DremaQuestion& question, const QuestionAttempt& attempt) {
  // The packet is not queued: without a connection this attempt's context is dropped.
  if (!ruvoConnected) return;
  ruvoSendControl(coachContextPacket(question, attempt).dump());
}

// ---- a paper visit ----

async::Task<std::optional<DremaPaper>> AppState::openPaper(int64_t paperId, std::string mode,
                                                           std::optional<int64_t> resumeAttemptId) {
  // Fetches the paper first and changes the visit only once it is in, so a failed load leaves the
  // paper on screen and its answers as they were and only sets paperError.
  paperLoading = true;
  paperError.reset();
  notifyListeners();
  std::optional<DremaPaper> paper;
  try {
    paper = co_await guard(drema().getPaper(paperId));
  } catch (const async::TaskCancelled&) {
    // Must stand before catch (...), which would otherwise report a cancelled load as a failed
    // one.
    throw;
  } catch (...) {
    noteDeskFailure(std::current_exception(), "[Papers] open " + std::to_string(paperId) + " failed: ", &paperError);
    paperLoading = false;
    notifyListeners();
    co_return std::nullopt;
  }
  leavePaperVisit();
  // Read after leavePaperVisit, so it is the number of the new visit. Read earlier, it would make
  // beginTrackedAttempt take its own visit for an outdated one.
  const int visit = paperVisit_;
  currentPaper = paper;
  paperAttempt = PaperAttempt{};
  // Any other mode starts no attempt on the service. A mock whose attempt can't be started still
  // opens, because beginTrackedAttempt logs its failures and returns.
  if (mode == "mock") co_await beginTrackedAttempt(paperId, resumeAttemptId, visit);
  paperLoading = false;
  notifyListeners();
  co_return paper;
}

// Fetches the attempt to resume, or creates a new one. Only a resumed attempt fills the local
// answers, since a new one starts from the blank PaperAttempt that openPaper has just set.
async::Task<void> AppState::beginTrackedAttempt(int64_t paperId, std::optional<int64_t> resumeAttemptId, int visit) {
  try {
    if (!co_await guard(ensureDremaAuth())) co_return;
    DremaAttempt attempt;
    if (resumeAttemptId) {
      attempt = co_await guard(drema().getAttempt(*resumeAttemptId));
    } else {
      attempt = co_await guard(drema().createAttempt(paperId));
    }
    // Checked after the last wait. Nothing below suspends, so the visit can't change between this
    // check and the writes.
    if (visit != paperVisit_) co_return;
    trackedAttemptId = attempt.id;
    if (resumeAttemptId) {
      // Has to come before the next line, which moves the attempt away.
      if (paperAttempt) paperAttempt->fillFrom(attempt);
      resumedAttempt = std::move(attempt);
    }
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[Papers] tracked attempt begin skipped: ") + e.what());
  }
}

// Opens a paper together with a stored attempt. Both replies are fetched before the visit is left,
// so a failure of either one keeps the current paper and its answers.
async::Task<std::optional<DremaPaper>> AppState::openAttemptForReview(int64_t paperId, int64_t attemptId) {
  paperLoading = true;
  paperError.reset();
  notifyListeners();
  try {
    auto paper = co_await guard(drema().getPaper(paperId));
    auto attempt = co_await guard(drema().getAttempt(attemptId));
    leavePaperVisit();
    currentPaper = paper;
    paperAttempt = PaperAttempt{};
    // The answers and the id are read here, before the attempt is moved into reviewAttempt.
    paperAttempt->fillFrom(attempt);
    trackedAttemptId = attempt.id;
    reviewAttempt = std::move(attempt);
    paperLoading = false;
    notifyListeners();
    co_return paper;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    noteDeskFailure(std::current_exception(),
                    "[Papers] review " + std::to_string(attemptId) + " failed: ", &paperError);
  }
  paperLoading = false;
  notifyListeners();
  co_return std::nullopt;
}

// Returning does not mean the save has landed: when a PUT is running, the call only fills the
// waiting slot. With save 1 on the wire, save 2 waits, save 3 replaces it, and 3 is sent after 1.
async::Task<void> AppState::saveAttemptProgress(Json annotations, DremaAnswers answers) {
  if (!trackedAttemptId) co_return;
  // The save carries its own attempt id, so it still goes to that attempt if the tracked one
  // changes before it is sent.
  autosaveWaiting_ = PendingSave{*trackedAttemptId, std::move(annotations), std::move(answers)};
  if (autosaveInFlight_) co_return;  // the running save takes it next
  co_await runAutosaves();
}

async::Task<void> AppState::runAutosaves() {
  autosaveInFlight_ = true;
  while (autosaveWaiting_) {
    PendingSave save = std::move(*autosaveWaiting_);
    // Emptied before the PUT, so a save that arrives meanwhile lands in the slot and the loop
    // finds it. Emptying it afterwards would throw that save away.
    autosaveWaiting_.reset();
    try {
      co_await guard(drema().saveAttempt(save.attemptId, std::move(save.annotations), std::move(save.answers)));
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (const std::exception& e) {
      // A failed save is not tried again; the loop goes on with a newer one if there is one.
      printLine(std::string("[Papers] autosave skipped: ") + e.what());
    }
  }
  // Lowered before the waiters are resolved, so a submission that resumes sees no running save.
  // The list is moved out first because resumed code may add to it.
  autosaveInFlight_ = false;
  auto idle = std::move(autosaveIdle_);
  autosaveIdle_.clear();
  for (auto& w : idle) w.resolve();
}

// Gives nullopt when there is no tracked attempt, or when the visit or the attempt changed before
// sending. A failed submission is not caught here: the exception reaches the caller.
async::Task<std::optional<DremaAttempt>> AppState::submitTrackedAttempt(DremaAnswers answers, Json annotations) {
  if (!trackedAttemptId) co_return std::nullopt;
  const int visit = paperVisit_;
  const int64_t attemptId = *trackedAttemptId;
  // The submission is the last word: a waiting autosave is dropped, the one on the wire landed first.
  autosaveWaiting_.reset();
  if (autosaveInFlight_) {
    // runAutosaves resolves this when its loop runs out of work, so a save asked for during the
    // wait also goes out before the submission.
    auto [idle, done] = async::makePending<void>();
    autosaveIdle_.push_back(std::move(done));
    co_await guard(std::move(idle));
  }
  // Both checks are needed: deletePaperAttempt clears the tracked id without changing the visit.
  if (visit != paperVisit_ || trackedAttemptId != attemptId) co_return std::nullopt;
  DremaAttempt graded = co_await guard(drema().submitAttempt(attemptId, std::move(answers), std::move(annotations)));
  // The service has already graded the attempt, so the caller still gets the result, but it must
  // not fill the paper now on screen.
  if (visit != paperVisit_) co_return graded;
  if (paperAttempt) paperAttempt->fillFrom(graded);
  co_await loadPaperAttempts(graded.paperId);
  co_return graded;
}

// A call during a running load is dropped, whichever paper it names. The list is emptied first, so
// another paper's history is not shown while this one loads.
async::Task<void> AppState::loadPaperAttempts(int64_t paperId) {
  if (paperAttemptsLoading) co_return;
  paperAttemptsLoading = true;
  paperAttempts.clear();
  notifyListeners();
  try {
    if (co_await guard(ensureDremaAuth())) paperAttempts = co_await guard(drema().listAttempts(paperId));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    paperAttempts.clear();
    printLine(std::string("[Papers] attempts history load skipped: ") + e.what());
  }
  paperAttemptsLoading = false;
  notifyListeners();
}

// Local state changes only after the service has confirmed the deletion; on failure the history
// and the tracked attempt stay.
async::Task<bool> AppState::deletePaperAttempt(int64_t attemptId) {
  try {
    co_await guard(drema().deleteAttempt(attemptId));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[Papers] delete attempt failed: ") + e.what());
    co_return false;
  }
  std::erase_if(paperAttempts, [&](const DremaAttemptSummary& a) { return a.id == attemptId; });
  // Without a tracked id, saveAttemptProgress and submitTrackedAttempt do nothing. The waiting
  // autosave goes too, or it would be sent for the deleted attempt.
  if (trackedAttemptId == attemptId) trackedAttemptId.reset();
  if (autosaveWaiting_ && autosaveWaiting_->attemptId == attemptId) autosaveWaiting_.reset();
  notifyListeners();
  co_return true;
}

void AppState::endPaperAttempt() {
  leavePaperVisit();
  // Questions handed to the coach go with the visit here, whereas startCoachFromMock leaves the
  // visit and puts new ones in.
  coachMockQuestions.clear();
  notifyListeners();
}

void AppState::startCoachFromMock(std::vector<DremaQuestion> questions) {
  leavePaperVisit();
  coachMockQuestions = std::move(questions);
  coachError.reset();
  notifyListeners();
}

void AppState::startCoachFromReviews() {
  // The list is passed by value, so the coach gets a copy and dueReviews stays filled.
  if (!dueReviews.empty()) startCoachFromMock(dueReviews);
}

// A missing sign-in and a failed request both leave the list empty and set no error text; the
// failure is only logged.
async::Task<void> AppState::loadDueReviews() {
  if (dueReviewsLoading) co_return;
  dueReviewsLoading = true;
  notifyListeners();
  try {
    if (co_await guard(ensureDremaAuth())) {
      dueReviews = co_await guard(drema().getDueReviews());
    } else {
      dueReviews.clear();
    }
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    dueReviews.clear();
    printLine(std::string("[Coach] due reviews load skipped: ") + e.what());
  }
  dueReviewsLoading = false;
  notifyListeners();
}

}  // namespace plumo::app
