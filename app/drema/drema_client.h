// DremaClient: the app's one client of the Drema learning service's REST API under "/api/v1".
// Each endpoint method is one request: it builds the path, query and JSON body, sends them through
// send() (identifying and authorising headers, one re-authentication when a bearer token is
// rejected, failures as DremaException) and decodes the reply into the records. The client keeps
// no token of its own: it asks its token source on every attempt.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/drema/course_records.h"
#include "app/drema/drema_json.h"
#include "app/drema/jwt.h"
#include "app/drema/lesson_records.h"
#include "app/drema/paper_records.h"
#include "app/drema/plan_records.h"
#include "app/platform/http_client.h"
#include "base/async/task.h"

namespace plumo::app {

// A failed request: the HTTP status (0 when no reply arrived) and a text for people.
class DremaException : public std::exception {
 public:
  DremaException(int status, std::string error);
  int status() const { return status_; }
  const std::string& error() const { return error_; }
  // "DremaException(404: not found)"
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int status_;
  std::string error_;
  std::string text_;
};

// Query parameters in the order they are written.
using DremaQuery = std::vector<std::pair<std::string, std::string>>;

// The learning service's origin: PLUMO_DREMA_URL when set, else ServiceBases::learningService.
std::string learningServiceBase();

// Named arguments of updateGoal; each is sent only when given.
struct DremaGoalChanges {
  std::optional<std::string> examDate;  // "" clears the date
  std::optional<bool> isPrimary;
  std::optional<int64_t> courseId;
  std::optional<int64_t> weekdayMins;
  std::optional<int64_t> weekendMins;
  std::optional<std::vector<std::string>> blackouts;
};

// Topic id → the level the student declared.
using DremaDeclared = std::vector<std::pair<int64_t, int64_t>>;

class DremaClient {
 public:
  using TextSource = std::function<std::optional<std::string>()>;
  using PlatformSource = std::function<std::string()>;
  // Obtains a fresh token; true when the token source now answers a new one.
  using Reauthenticate = std::function<async::Task<bool>()>;

  DremaClient(TextSource deviceIdSource, PlatformSource platformSource, Reauthenticate reauthenticate,
              TextSource tokenSource, std::string baseUrl = learningServiceBase(), HttpSettings http = {});

  // The request entry points of the endpoint methods. `path` begins with "/" and may carry a
  // query; `query` entries are added to it (replacing one of the same name). send() makes one
  // attempt and, when a held token is answered 401, re-authenticates once and tries once more.
  async::Task<HttpResponse> send(std::string method, std::string path, std::optional<Json> body = std::nullopt,
                                 std::optional<DremaQuery> query = std::nullopt);
  async::Task<HttpResponse> sendOnce(std::string method, std::string path, std::optional<Json> body = std::nullopt,
                                     std::optional<DremaQuery> query = std::nullopt);

  // Account
  async::Task<std::string> signInWithGoogle(std::string idToken);
  async::Task<DremaMe> me();
  async::Task<void> updateProfile(std::string goal, std::string name, std::string standard);

  // Courses, lessons and the placement check
  async::Task<std::vector<DremaCourse>> listCourses();
  async::Task<DremaStudyDashboard> getStudyDashboard(int64_t courseId);
  async::Task<DremaSyllabus> getSyllabus(int64_t courseId);
  async::Task<std::vector<DremaNotification>> getNotifications(int64_t courseId);
  async::Task<DremaLessonItem> getCurriculumItem(int64_t courseId, int64_t itemId);
  async::Task<DremaLesson> getLessonTrack(int64_t courseId, int64_t itemId);
  async::Task<DremaLessonBoard> getLessonBoard(int64_t courseId, int64_t itemId, std::string voice);
  async::Task<void> completeItem(int64_t courseId, int64_t itemId);
  async::Task<std::vector<DremaQuestion>> getPreliminaryAssessment(int64_t courseId);
  async::Task<DremaAssessmentResult> submitAssessment(int64_t courseId, DremaAnswers answers);
  async::Task<std::vector<DremaAssessmentAttempt>> getAssessmentHistory(int64_t courseId);

  // Encyclopedia
  async::Task<std::vector<DremaEncyclopediaResult>> searchEncyclopedia(std::string text);
  async::Task<std::vector<DremaPublicCourse>> listPublicCourses();
  async::Task<DremaPublicCourseDetail> getPublicCourse(int64_t courseId);
  // None when the call fails with any DremaException (no edition, or no reply).
  async::Task<std::optional<DremaEdition>> getItemEdition(int64_t itemId, std::string language);

  // Questions and practice
  async::Task<DremaQuestionsPage> getQuestions(int64_t limit, std::string subject,
                                               std::optional<std::string> topic = std::nullopt);
  async::Task<DremaGradeResult> gradeQuestions(DremaAnswers answers, std::optional<std::string> subject = std::nullopt);
  async::Task<std::vector<DremaQuestion>> getDueReviews();
  async::Task<void> recordReview(std::optional<std::string> confidence, std::optional<bool> correct,
                                 std::string outcome, int64_t questionId);
  async::Task<void> logEvent(std::string eventType, std::optional<Json> refId, std::string refType);

  // Papers and attempts
  async::Task<std::vector<DremaPaper>> listPapers(std::string exam, std::string subject, std::optional<int64_t> year);
  async::Task<DremaPaper> getPaper(int64_t paperId);
  async::Task<std::vector<DremaAttemptSummary>> listAttempts(int64_t paperId);
  async::Task<DremaAttempt> createAttempt(int64_t paperId);
  async::Task<DremaAttempt> getAttempt(int64_t attemptId);
  async::Task<void> saveAttempt(int64_t attemptId, Json annotations, DremaAnswers answers);
  async::Task<DremaAttempt> submitAttempt(int64_t attemptId, DremaAnswers answers, Json annotations);
  async::Task<void> deleteAttempt(int64_t attemptId);

  // Goals and the study plan
  async::Task<std::vector<DremaGoal>> getGoals();
  async::Task<DremaGoal> addGoal(std::string goal, std::optional<std::string> examDate = std::nullopt);
  async::Task<DremaGoal> updateGoal(int64_t goalId, DremaGoalChanges changes);
  async::Task<void> deleteGoal(int64_t goalId);
  async::Task<DremaStudyPlan> createPlan(int64_t goalId, DremaDeclared declared);
  async::Task<DremaStudyPlan> previewPlan(int64_t goalId, DremaDeclared declared);
  async::Task<DremaToday> getToday(int64_t goalId, std::optional<int64_t> budgetMins = std::nullopt);
  async::Task<void> closeDay(int64_t goalId, int64_t effort, std::string slipped, std::string stuck);
  async::Task<DremaWeekReview> getWeekReview(int64_t goalId, std::string weekStart);
  async::Task<DremaRevision> proposeRevision(int64_t goalId, std::string instruction);
  async::Task<void> applyRevision(int64_t goalId, int64_t revisionId);
  async::Task<void> declineRevision(int64_t goalId, int64_t revisionId);
  async::Task<DremaPace> getPace(int64_t goalId);
  async::Task<std::vector<DremaMastery>> getMastery(int64_t goalId);

  // Tutor history
  async::Task<std::vector<DremaTutorTurn>> getTutorSessionHistory(std::string sessionId);

  const std::string& baseUrl() const { return baseUrl_; }
  // Requests on the wire (tests drain these before the client goes).
  size_t requestsInFlight() const { return http_.inFlight(); }

 private:
  template <class R>
  async::Task<R> getRecord(std::string path, std::optional<DremaQuery> query = std::nullopt);
  template <class R>
  async::Task<R> sendForRecord(std::string method, std::string path, std::optional<Json> body);
  template <class R>
  async::Task<std::vector<R>> getList(std::string path, std::optional<DremaQuery> query = std::nullopt);
  async::Task<void> sendOnly(std::string method, std::string path, std::optional<Json> body = std::nullopt);

  TextSource deviceIdSource_;
  PlatformSource platformSource_;
  Reauthenticate reauthenticate_;
  TextSource tokenSource_;
  std::string baseUrl_;
  HttpClient http_;
};

// Percent-encoding of one query value or one path segment (unreserved characters kept);
// invalid UTF-8 is replaced first.
std::string percentEncoded(std::string_view text);

}  // namespace plumo::app
