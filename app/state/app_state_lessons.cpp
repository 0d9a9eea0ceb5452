// AppStateLessons: the lesson window's target and its loaded lesson, the syllabus, the placement
// check and its history, the questions of a live exam, and the lesson's track, board, editions,
// completion and gradings. The lesson surface is keyed by item id: a new target clears what
// belongs to another item. Questions taken from the open paper win over a bank load still on its
// way: its late answer is dropped.
#include "app/log/log.h"
#include "app/state/app_state.h"
#include "app/state/desk_loader.h"
#include "app/state/state_tasks.h"

namespace plumo::app {
// Dropping the override sends lessonCourseId() back to the student's resolved course. lessonItemId
// is left for loadLesson() to change.
void AppState::setLessonTarget(int64_t topicId) {
  lessonCourseOverride.reset();
  lessonTargetId = topicId;
  // An unset lessonItemId is unequal to every id, so it clears too. For the same topic the text
  // stays, and an unforced loadLesson() returns without a request.
  if (lessonItemId != topicId) {
    lessonMarkdown.reset();
    lessonError.reset();
  }
}

// The item is opened in a given course instead of the student's own. lessonItemId is reset even
// when the id is unchanged, so the next loadLesson() fetches again.
void AppState::setEncyclopediaLessonTarget(int64_t courseId, int64_t itemId) {
  lessonCourseOverride = courseId;
  lessonTargetId = itemId;
  lessonItemId.reset();
  lessonMarkdown.reset();
  lessonError.reset();
}

async::Task<std::optional<int64_t>> AppState::lessonCourseId() {
  if (lessonCourseOverride) co_return lessonCourseOverride;
  co_return co_await resolveCourseId();
}

// An unforced call does nothing if the item already has a text or an error; with force it is
// fetched again. Without an item id the first topic of the syllabus is opened.
async::Task<void> AppState::loadLesson(std::optional<int64_t> itemId, bool force) {
  if (lessonLoading) co_return;
  if (!force && itemId == lessonItemId && (lessonMarkdown || lessonError)) co_return;
  LoaderFrame frame(lessonLoading, &lessonError, "[Drema] lesson load failed: ");
  // work is a named local because a lambda coroutine reads its captures from the lambda object,
  // which must live until the coroutine ends. It is mutable because itemId may be filled in below.
  std::function<async::Task<void>()> work = [this, itemId]() mutable -> async::Task<void> {
    lessonCompleted = false;
    // The surface belongs to the requested item from the start, so that its failure
    // stays on screen for that item (and only that one) until forced.
    if (itemId && itemId != lessonItemId) {
      lessonItemId = itemId;
      lessonMarkdown.reset();
    }
    auto course = co_await lessonCourseId();
    if (!course) throw DeskFailure(noCourseReason());
    if (!itemId) {
      // Returns at once if the syllabus is already there, has failed or is being loaded, so
      // syllabus can still be empty afterwards and is tested.
      co_await loadSyllabus();
      if (syllabus) {
        // Subjects without topics are skipped: with topics {} and {41, 42} the lesson opened is
        // 41.
        for (const auto& subject : syllabus->subjects) {
          if (!subject.topics.empty()) {
            itemId = subject.topics.front().id;
            break;
          }
        }
      }
      if (!itemId) throw DeskFailure("no lesson available yet");
    }
    if (!co_await guard(ensureDremaAuth())) throw DeskFailure("Sign in with Google to open lessons.");
    auto item = co_await guard(drema().getCurriculumItem(*course, *itemId));
    // Needed for the case without a requested id, where the item was not known when the surface
    // was claimed above.
    lessonItemId = itemId;
    lessonTitle = item.title;
    lessonMarkdown = item.toMarkdown();
    lessonContent = item.content;
    loadLessonMarks();
    logJournal("topic_start", "curriculum_item", Json(*itemId));
  };
  co_await runLoader(*this, frame, work);
}

// An earlier error also stops an unforced call, so a failed load is repeated only with force.
async::Task<void> AppState::loadSyllabus(bool force) {
  if (syllabusLoading || (!force && (syllabus || syllabusError))) co_return;
  LoaderFrame frame(syllabusLoading, &syllabusError, "[Drema] syllabus load failed: ");
  std::function<async::Task<void>()> work = [this]() -> async::Task<void> {
    auto course = co_await resolveCourseId();
    if (!course) throw DeskFailure(noCourseReason());
    syllabus = co_await guard(drema().getSyllabus(*course));
  };
  co_await runLoader(*this, frame, work);
}

// False as well while the dashboard is not loaded, which is why loadDiagnostic() loads it before
// asking.
bool AppState::diagnosticTaken() const { return studyDashboard && !trimmed(studyDashboard->overallLevel).empty(); }

async::Task<void> AppState::loadDiagnostic(bool force) {
  if (diagnosticLoading || (!force && (!diagnosticQuestions.empty() || diagnosticError))) co_return;
  LoaderFrame frame(diagnosticLoading, &diagnosticError, "[Drema] diagnostic load failed: ");
  std::function<async::Task<void>()> work = [this]() -> async::Task<void> {
    auto course = co_await resolveCourseId();
    if (!course) throw DeskFailure(noCourseReason());
    if (!co_await guard(ensureDremaAuth())) throw DeskFailure("Sign in with Google to start the check.");
    if (!studyDashboard) co_await loadStudyDashboard();
    // Detached, so the questions do not wait for the history.
    if (diagnosticTaken()) detach(loadDiagnosticHistory());
    diagnosticQuestions = co_await guard(drema().getPreliminaryAssessment(*course));
    // An empty answer is no exception, so the message is set by hand. It also makes later unforced
    // calls return early.
    if (diagnosticQuestions.empty()) diagnosticError = "No placement check available yet.";
  };
  co_await runLoader(*this, frame, work);
}

// Has no error slot: without a course or sign-in it ends quietly, other failures are only logged,
// and the earlier history stays.
async::Task<void> AppState::loadDiagnosticHistory() {
  try {
    auto course = co_await resolveCourseId();
    if (!course) co_return;
    if (!co_await guard(ensureDremaAuth())) co_return;
    diagnosticHistory = co_await guard(drema().getAssessmentHistory(*course));
    notifyListeners();
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[Drema] history load failed: ") + e.what());
  }
}

// With an open paper that has questions they are taken from it at once, whatever force says;
// otherwise they come from the bank.
async::Task<void> AppState::loadExamQuestions(bool force, std::optional<std::string> subject) {
  if (currentPaper && !currentPaper->questions.empty()) {
    // A bank load still waiting holds the old number and will drop its answer instead of
    // overwriting these questions.
    ++examQuestionsGeneration_;
    std::vector<DremaQuestion> taken;
    for (const auto& q : currentPaper->questions) {
      // No subject, or an empty one, takes the whole paper; otherwise the name must match exactly.
      if (!subject || subject->empty() || q.subject == *subject) taken.push_back(q);
    }
    examQuestions = std::move(taken);
    examQuestionsError =
        examQuestions.empty() ? std::optional<std::string>("No questions in this section.") : std::nullopt;
    // A bank load that was overtaken may still have this set, and the questions are ready now.
    examQuestionsLoading = false;
    notifyListeners();
    co_return;
  }
  if (examQuestionsLoading || (!force && (!examQuestions.empty() || examQuestionsError))) co_return;
  co_await loadBankQuestions(std::move(subject));
}

async::Task<void> AppState::loadBankQuestions(std::optional<std::string> subject) {
  // Taken before the request, so that a paper opened during the wait shows up as a different
  // number.
  const int generation = examQuestionsGeneration_;
  LoaderFrame frame(examQuestionsLoading, &examQuestionsError, "[Drema] questions load failed: ");
  std::function<async::Task<void>()> work = [this, subject, generation]() -> async::Task<void> {
    auto page = co_await guard(drema().getQuestions(30, subject.value_or("")));
    if (generation != examQuestionsGeneration_) co_return;
    examQuestions = std::move(page.questions);
    if (examQuestions.empty()) examQuestionsError = "No questions available yet.";
  };
  co_await runLoader(*this, frame, work);
}

// A given id wins over the lesson on screen. A track already loaded for that item is kept, and
// there is no way to force a reload.
async::Task<void> AppState::loadLessonTrack(std::optional<int64_t> itemId) {
  if (lessonTrackLoading) co_return;
  auto item = itemId ? itemId : lessonItemId;
  if (!item) {
    notifyListeners();
    co_return;
  }
  if (lessonTrack && lessonTrack->curriculumItemId == *item) co_return;
  // The null pointer stands where the other loaders pass an error slot: a track has none.
  LoaderFrame frame(lessonTrackLoading, nullptr, "[Drema] lesson track load failed: ");
  std::function<async::Task<void>()> work = [this, item]() -> async::Task<void> {
    try {
      auto course = co_await lessonCourseId();
      if (!course) throw DeskFailure(noCourseReason());
      if (!co_await guard(ensureDremaAuth())) throw DeskFailure("Sign in with Google to open lessons.");
      lessonTrack = co_await guard(drema().getLessonTrack(*course, *item));
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (...) {
      // The track in memory may be another item's, so a failure clears it before the error goes on
      // to runLoader(). A cancellation leaves it alone.
      lessonTrack.reset();
      throw;
    }
  };
  co_await runLoader(*this, frame, work);
}

// The board is handed to the caller and not stored. No item, no course, no sign-in and a failed
// request all give nullopt.
async::Task<std::optional<DremaLessonBoard>> AppState::fetchLessonBoard(std::optional<int64_t> itemId,
                                                                        std::optional<std::string> voice) {
  auto item = itemId ? itemId : lessonItemId;
  if (!item) co_return std::nullopt;
  try {
    auto course = co_await lessonCourseId();
    if (!course) co_return std::nullopt;
    if (!co_await guard(ensureDremaAuth())) co_return std::nullopt;
    // Named first: GCC 12 destroys a temporary of a co_await full-expression twice.
    std::string chosen = voice ? *voice : lessonVoice.value_or("");
    auto request = drema().getLessonBoard(*course, *item, std::move(chosen));
    DremaLessonBoard board = co_await guard(std::move(request));
    co_return board;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[Drema] lesson board unavailable: ") + e.what());
  }
  co_return std::nullopt;
}

// Until an edition is found nothing changes, so a language without one leaves the current lesson
// on screen.
async::Task<bool> AppState::openLessonEdition(std::string language) {
  if (!lessonItemId) co_return false;
  try {
    auto edition = co_await guard(drema().getItemEdition(*lessonItemId, language));
    if (!edition) co_return false;
    // An edition has its own course and item ids. The override must be set before loadLesson(),
    // which asks lessonCourseId() for the course.
    lessonCourseOverride = edition->courseId;
    lessonTargetId = edition->itemId;
    lessonItemId.reset();
    lessonMarkdown.reset();
    lessonError.reset();
    co_await loadLesson(edition->itemId, true);
    // loadLesson() reports through lessonError, so that is what tells whether the edition opened.
    co_return !lessonError.has_value();
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[Drema] edition switch failed: ") + e.what());
  }
  co_return false;
}

async::Task<bool> AppState::markLessonComplete() {
  if (!lessonItemId) co_return false;
  // Copied before the first wait, so that the item marked is the one open at the call, even if the
  // student moves on.
  const int64_t item = *lessonItemId;
  try {
    auto course = co_await lessonCourseId();
    if (!course) co_return false;
    if (!co_await guard(ensureDremaAuth())) co_return false;
    co_await guard(drema().completeItem(*course, item));
    // Set only after the service has accepted the completion; a failure before this leaves it as
    // it was.
    lessonCompleted = true;
    notifyListeners();
    // Forced, because a syllabus already loaded would otherwise be kept with its old state. The
    // dashboard is reloaded only if it had been loaded before.
    co_await loadSyllabus(true);
    if (studyDashboard) co_await reloadStudyDashboard();
    co_return true;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[Drema] mark complete failed: ") + e.what());
  }
  co_return false;
}

// Answers arrive as pairs of question position and choice, and are sent as pairs of question id
// and choice.
async::Task<void> AppState::gradeDiagnostic(std::vector<DremaQuestion> questions,
                                            std::vector<std::pair<int, int64_t>> answers) {
  DremaAnswers byId;
  for (const auto& [index, choice] : answers) {
    // Positions outside the list are skipped: with 3 questions, (0, 2) is sent and (5, 1) is not.
    if (index >= 0 && index < static_cast<int>(questions.size()))
      byId.emplace_back(questions[static_cast<size_t>(index)].id, choice);
  }
  try {
    auto course = co_await resolveCourseId();
    if (!course) co_return;
    auto result = co_await guard(drema().submitAssessment(*course, byId));
    diagnosticLevel = result.level;
    logJournal("assessment_complete", "assessment");
    // Waited for, while the history and the notifications below are refreshed in the background.
    co_await reloadStudyDashboard();
    detach(loadDiagnosticHistory());
    if (!notifications.empty()) detach(reloadNotifications());
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[Drema] diagnostic submit failed: ") + e.what());
  }
}

// The outcome of the sign-in is not tested, so the grading request is made either way; if it fails
// the caller gets nullopt and the error is logged.
async::Task<std::optional<DremaGradeResult>> AppState::gradePaper(DremaAnswers answers,
                                                                  std::optional<std::string> subject) {
  try {
    co_await guard(ensureDremaAuth());
    auto result = co_await guard(drema().gradeQuestions(std::move(answers), subject));
    logJournal("final_submit", "exam");
    // The notifications are refreshed only if some are already loaded, and the result does not
    // wait for them.
    if (!notifications.empty()) detach(reloadNotifications());
    co_return result;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[Drema] grade failed: ") + e.what());
  }
  co_return std::nullopt;
}

}  // namespace plumo::app
