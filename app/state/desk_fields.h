// The desk's data as the state hub holds it: one value, a loading flag and an error text per
// surface, filled from the learning service by the loaders of app_state_desk.cpp,
// app_state_plans.cpp, app_state_lessons.cpp and app_state_papers.cpp, and the student's own
// to-dos and lesson marks of app_state_todos.cpp. AppState derives from DeskFields, so a panel
// reads state.goals, state.todayError. Nothing here is stored on disk except what the to-do,
// mark and notification operations write to the preferences.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/drema/course_records.h"
#include "app/drema/drema_json.h"
#include "app/drema/lesson_records.h"
#include "app/drema/paper_records.h"
#include "app/drema/plan_records.h"
#include "app/state/desk_items.h"
#include "tutor/client/student_mark.h"
#include "base/async/task.h"

namespace plumo::app {

// The practice context the tutor gets for a coach question: {"type": "coach", "questionId",
// "subject", "topic", "questionText", "latex"?, "options", "solution"?, "studentChoice" (−2 for
// don't know, null for no choice), "studentText"?, "correct" (null until graded), "dontKnow",
// "confidence"?}.
Json coachContextPacket(const DremaQuestion& question, const QuestionAttempt& attempt);

class DeskFields {
 public:
  // ---- goals, course, dashboards, notifications ----
  // (the goal list itself, `goals`, is the account's field)
  bool goalsLoading = false;
  bool goalsLoaded = false;
  std::optional<std::string> goalsError;
  std::optional<std::string> addGoalError;
  // The course resolved for the primary goal; cleared when the goal changes or a plan is built.
  std::optional<int64_t> resolvedCourseId;
  bool noCourseForGoal = false;
  std::map<int64_t, DremaStudyDashboard> goalDashboards;
  bool goalDashboardsLoading = false;
  bool goalDashboardsLoaded = false;
  std::optional<std::string> goalDashboardsError;  // why the last load brought none
  std::optional<DremaStudyDashboard> studyDashboard;
  bool studyDashboardLoading = false;
  std::optional<std::string> studyDashboardError;
  std::vector<DremaNotification> notifications;
  bool notificationsLoading = false;
  bool notificationsLoaded = false;
  std::optional<std::string> notificationsError;
  std::set<std::string> seenNotificationIds;
  std::set<std::string> dismissedNotificationIds;

  // ---- plans ----
  bool planBuilding = false;
  std::optional<std::string> planBuildError;
  std::optional<int64_t> refiningGoalId;
  std::optional<std::string> planRefineError;
  bool planBusy = false;
  std::optional<std::string> planError;
  std::optional<DremaToday> today;
  bool todayLoading = false;
  std::optional<std::string> todayError;
  std::optional<DremaRevision> revision;
  bool revisionBusy = false;
  std::optional<std::string> revisionError;
  std::map<int64_t, DremaPace> paceByGoal;
  bool paceLoading = false;
  std::optional<std::string> paceError;
  // goals: the goal of the pace load running, and one turned away meanwhile; the goal the last
  // custom-plan build created (a retry reuses it).
  std::optional<int64_t> paceLoadGoalId;
  std::optional<int64_t> paceAskedAgain;
  std::optional<int64_t> planBuildGoalId;
  std::map<int64_t, DremaMastery> masteryByTopic;
  bool masteryLoading = false;
  std::optional<DremaWeekReview> weekReview;
  bool weekReviewLoading = false;
  std::optional<std::string> weekReviewError;
  // plan: the goal that today's and the week review's record (or error) were loaded for, the goal
  // of the load running, and a request for another goal turned away meanwhile, asked again when
  // that load ends (with its budget or week).
  std::optional<int64_t> todayGoalId;
  std::optional<int64_t> todayLoadGoalId;
  std::optional<std::pair<int64_t, std::optional<int64_t>>> todayAskedAgain;
  std::optional<int64_t> weekReviewGoalId;
  std::optional<int64_t> weekReviewLoadGoalId;
  std::optional<std::pair<int64_t, std::optional<std::string>>> weekReviewAskedAgain;
  std::vector<DremaPublicCourse> catalog;
  bool catalogLoading = false;
  std::optional<std::string> catalogError;
  std::map<int64_t, DremaPublicCourseDetail> catalogCourses;
  std::optional<std::string> catalogCourseError;
  std::vector<DremaEncyclopediaResult> encyclopediaResults;
  std::string encyclopediaQuery;
  bool encyclopediaSearching = false;
  std::optional<std::string> encyclopediaError;

  // ---- lessons, syllabus, placement check, exam questions ----
  std::optional<int64_t> lessonTargetId;
  std::optional<int64_t> lessonCourseOverride;
  std::optional<int64_t> lessonItemId;
  std::string lessonTitle;
  std::optional<std::string> lessonMarkdown;
  std::optional<Json> lessonContent;
  bool lessonLoading = false;
  std::optional<std::string> lessonError;
  bool lessonCompleted = false;
  // The voice the lesson player chose; lesson boards are fetched for it.
  std::optional<std::string> lessonVoice;
  std::optional<DremaLesson> lessonTrack;
  bool lessonTrackLoading = false;
  std::optional<DremaSyllabus> syllabus;
  bool syllabusLoading = false;
  std::optional<std::string> syllabusError;
  std::vector<DremaQuestion> diagnosticQuestions;
  bool diagnosticLoading = false;
  std::optional<std::string> diagnosticError;
  std::vector<DremaAssessmentAttempt> diagnosticHistory;
  std::optional<std::string> diagnosticLevel;
  std::vector<DremaQuestion> examQuestions;
  bool examQuestionsLoading = false;
  std::optional<std::string> examQuestionsError;

  // ---- papers and the coach ----
  std::vector<DremaPaper> papers;
  bool papersLoading = false;
  std::optional<std::string> papersError;
  bool paperLoading = false;
  std::optional<std::string> paperError;
  std::optional<DremaPaper> currentPaper;
  std::optional<PaperAttempt> paperAttempt;
  std::optional<int64_t> trackedAttemptId;
  std::optional<DremaAttempt> reviewAttempt;
  std::optional<DremaAttempt> resumedAttempt;
  std::vector<DremaAttemptSummary> paperAttempts;
  bool paperAttemptsLoading = false;
  std::vector<DremaQuestion> coachQuestions;
  bool coachQuestionsLoading = false;
  std::optional<std::string> coachError;
  // The subject and topic the coach questions were last asked for ("" for any): a reload after
  // a sign-in or a retry asks for the same ones.
  std::string coachSubject, coachTopic;
  std::vector<DremaQuestion> coachMockQuestions;
  std::vector<DremaQuestion> dueReviews;
  bool dueReviewsLoading = false;

  // ---- the student's own: to-dos and the open lesson's marks ----
  std::vector<TodoItem> todos;
  std::vector<StudentMark> lessonMarks;

 protected:
  // Ends the paper visit: no paper, answers or attempts, and nothing of the old visit lands later.
  void leavePaperVisit() {
    ++paperVisit_;
    autosaveWaiting_.reset();
    currentPaper.reset();
    paperAttempt.reset();
    trackedAttemptId.reset();
    reviewAttempt.reset();
    resumedAttempt.reset();
  }
  // The course data of the primary goal is fetched anew (after a plan is built or refined).
  void forgetCourseData() {
    resolvedCourseId.reset();
    studyDashboard.reset();
    studyDashboardError.reset();
  }

  bool notifStateLoaded_ = false;
  bool todosLoaded_ = false;
  // Raised by every change of paper visit; a tracked-attempt start or submission that began
  // under an older visit changes nothing.
  int paperVisit_ = 0;
  // Autosaves of the tracked attempt: one PUT in flight, at most one waiting (the newest).
  struct PendingSave {
    int64_t attemptId = 0;
    Json annotations;
    DremaAnswers answers;
  };
  bool autosaveInFlight_ = false;
  std::optional<PendingSave> autosaveWaiting_;
  std::vector<async::Completer<void>> autosaveIdle_;
  // Raised by a question-bank load taken over by the open paper's questions.
  int examQuestionsGeneration_ = 0;
  // The number of the newest encyclopedia search and plan-revision proposal.
  uint64_t encyclopediaRequest_ = 0;
  uint64_t revisionRequest_ = 0;
};

}  // namespace plumo::app
