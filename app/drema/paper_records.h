// Records of questions, exam papers and their sections, attempts and gradings; beside them the
// app's local answer state of a list of questions (PaperAttempt) and the two small enumerations
// an answer is reported with.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/drema/drema_json.h"

namespace plumo::app {

// Question id → chosen option index, in the order the answers were given.
using DremaAnswers = std::vector<std::pair<int64_t, int64_t>>;

struct DremaOption {
  std::string label;
  std::string text;
  bool isCorrect = false;
  static DremaOption fromJson(const Json& j);
};

struct DremaQuestion {
  int64_t id = 0;
  std::string subject;
  std::string topic;
  double marks = 0.0;
  std::string questionType;
  std::string questionText;
  std::optional<std::string> latexContent;  // the question in TeX, when it has formulas
  std::optional<std::string> solution;
  std::vector<DremaOption> options;  // indices count from 0
  bool isMcq() const;
  static DremaQuestion fromJson(const Json& j);
};

struct DremaQuestionsPage {
  std::vector<DremaQuestion> questions;
  static DremaQuestionsPage fromJson(const Json& j);
};

struct DremaPaperSection {
  std::vector<int64_t> questionIds;
  double marksEach = 0.0;
  double negMark = 0.0;  // deducted for a wrong answer
  static DremaPaperSection fromJson(const Json& j);
};

struct DremaPaper {
  int64_t id = 0;
  std::string exam;
  int64_t year = 0;
  std::string subject;
  int64_t durationMins = 0;
  std::vector<DremaPaperSection> sections;
  std::vector<DremaQuestion> questions;
  // A listed paper may come without its questions; the sections count them then.
  int64_t questionCount() const;
  static DremaPaper fromJson(const Json& j);
};

struct DremaAttemptSummary {
  int64_t id = 0;
  std::string status;
  double score = 0.0;
  double maxScore = 0.0;
  int64_t correct = 0;
  int64_t total = 0;
  std::string startedAt;
  std::optional<std::string> submittedAt;
  bool isSubmitted() const { return status == "submitted"; }
  static DremaAttemptSummary fromJson(const Json& j);
};

struct DremaGradeItem {
  int64_t questionId = 0;
  int64_t correctIndex = -1;  // −1 when unknown
  bool isCorrect = false;
  static DremaGradeItem fromJson(const Json& j);
};

struct DremaGradeResult {
  int64_t total = 0;
  int64_t answered = 0;
  int64_t correct = 0;
  double score = 0.0;
  double maxScore = 0.0;
  std::vector<DremaGradeItem> results;
  std::map<int64_t, DremaGradeItem> byQuestionId() const;  // later items win
  static DremaGradeResult fromJson(const Json& j);
};

struct DremaAttempt {
  DremaAnswers answers;  // −1: no choice; one entry per question
  int64_t id = 0;
  int64_t paperId = 0;
  std::string status;
  double score = 0.0;
  double maxScore = 0.0;
  int64_t correct = 0;
  int64_t total = 0;
  std::vector<DremaGradeItem> results;
  Json annotations = Json::object();  // the ink and notes placed on the paper, as last saved
  bool isSubmitted() const { return status == "submitted"; }
  std::map<int64_t, DremaGradeItem> resultsByQuestionId() const;
  DremaGradeResult gradeResult() const;
  static DremaAttempt fromJson(const Json& j);
};

struct DremaAssessmentAttempt {
  int64_t correct = 0;
  int64_t total = 0;
  std::string level;  // the placement level reached
  std::string takenAt;
  static DremaAssessmentAttempt fromJson(const Json& j);
};

struct DremaAssessmentResult {
  int64_t correct = 0;
  int64_t total = 0;
  std::string level;
  static DremaAssessmentResult fromJson(const Json& j);
};

// Validated only; nothing of it is kept.
struct DremaAssessmentSubject {
  static DremaAssessmentSubject fromJson(const Json& j);
};

enum class AttemptConfidence { sure, unsure, guessing };
enum class QuestionOutcome { none, gotIt, shaky, revisit };

// "AttemptConfidence.sure", "QuestionOutcome.gotIt".
std::string toString(AttemptConfidence c);
std::string toString(QuestionOutcome o);
// On the wire: "sure", "unsure", "guessing"; "got_it", "shaky", "revisit" (none is never sent).
std::string wireName(AttemptConfidence c);
std::optional<std::string> wireName(QuestionOutcome o);

struct QuestionAttempt {
  std::optional<int64_t> choice;  // −1: committed without choosing (don't know)
  std::optional<std::string> text;  // a written answer, trimmed
  std::optional<bool> correct;
  std::optional<int64_t> correctIndex;
  std::optional<AttemptConfidence> confidence;
  bool discussed = false;
  bool skipped = false;
  bool committed() const;
};

// The local answer state of a list of questions, in the order they were first touched.
class PaperAttempt {
 public:
  std::list<std::pair<int64_t, QuestionAttempt>> attempts;

  QuestionAttempt& attemptFor(int64_t questionId);
  QuestionAttempt* existing(int64_t questionId);
  int dontKnowCount() const;
  int correctCount() const;
  int skippedCount() const;
  // Each server answer's choice, with `correct` from its grade item when there is one.
  void fillFrom(const DremaAttempt& attempt);
};

}  // namespace plumo::app
