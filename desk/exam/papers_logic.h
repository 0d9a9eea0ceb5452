// The rules behind the papers browser, the paper card, the placement check and the question
// chooser, as plain functions and records tested without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/drema/paper_records.h"
#include "ui/geometry.h"

namespace plumo::desk {

// ---- the papers browser ----

struct ExamGroup {
  std::string exam;
  int count = 0;  // papers of that exam
  bool operator==(const ExamGroup&) const = default;
};
// Most papers first; equal counts in the order their exams first occur.
std::vector<ExamGroup> examGroups(const std::vector<app::DremaPaper>& papers);

struct SubjectGroup {
  std::string subject;
  int count = 0;  // distinct years
  bool operator==(const SubjectGroup&) const = default;
};
// The exam's subjects (empty ones left out), most years first, equal counts by name.
std::vector<SubjectGroup> subjectGroups(const std::vector<app::DremaPaper>& papers, const std::string& exam);
// The groups whose lower-cased subject holds the trimmed, lower-cased search text.
std::vector<SubjectGroup> matchingSubjects(const std::vector<SubjectGroup>& groups, const std::string& search);
std::string noSubjectMatchText(const std::string& search);
// Distinct years of the exam's papers of the subject, newest first.
std::vector<int64_t> yearsOf(const std::vector<app::DremaPaper>& papers, const std::string& exam,
                             const std::string& subject);
// The first paper with that exam, subject and year.
const app::DremaPaper* paperFor(const std::vector<app::DremaPaper>& papers, const std::string& exam,
                                const std::string& subject, int64_t year);
// The badge of a subject card: initials of the first two words, or a one-word subject's first two
// characters, upper-cased; "?" for none.
std::string subjectCode(const std::string& subject);

// ---- the paper card and its attempt rows ----

// Marks: whole values bare, others with two decimals.
std::string marksText(double v);
// Scores: whole values bare, others with one decimal.
std::string scoreText(double v);
struct MarkingChip {
  std::string text;
  bool negative = false;
};
std::optional<MarkingChip> markingChip(const std::vector<app::DremaPaperSection>& sections);

// How long ago the stamp was, against `nowEpochSeconds`; beyond a week the stamp's own day and
// month. Empty when the stamp does not read.
std::string attemptAge(const std::string& stamp, int64_t nowEpochSeconds);
struct AttemptLines {
  std::string title, subtitle;
};
AttemptLines attemptLines(const app::DremaAttemptSummary& a, int64_t nowEpochSeconds);

// ---- the placement check ----

// The check's questions: those with at least one option, in order.
std::vector<app::DremaQuestion> checkQuestions(const std::vector<app::DremaQuestion>& all);

// The check's answers, kept by question id in the order questions were first answered, so a
// reordered reload never moves an answer onto another question.
class CheckAnswers {
 public:
  void record(int64_t questionId, int64_t choice);  // −1: not sure
  std::optional<int64_t> choiceFor(int64_t questionId) const;
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }
  // Positions in `questions` with their choices, in first-answer order; ids not in the list left out.
  std::vector<std::pair<int, int64_t>> positionsIn(const std::vector<app::DremaQuestion>& questions) const;

 private:
  std::vector<std::pair<int64_t, int64_t>> entries_;
};

// Distinct subjects in order of first occurrence.
std::vector<std::string> subjectsOf(const std::vector<app::DremaQuestion>& questions);
ui::Color colorForSubject(const std::string& subject, const std::vector<std::string>& subjects);
struct SegData {
  std::string subject;
  ui::Color color;
  double fraction = 0;
  bool current = false;
};
std::vector<SegData> threadSegs(const std::vector<app::DremaQuestion>& questions, const std::vector<std::string>& subjects,
                                int currentIndex, const CheckAnswers& answers);
// Subject, and " · " topic when there is one, upper-cased.
std::string kickerOf(const app::DremaQuestion& q);
// Pieces of a text split at "$": odd pieces are TeX; empty pieces dropped.
struct MathPiece {
  bool tex = false;
  std::string text;
  bool operator==(const MathPiece&) const = default;
};
std::vector<MathPiece> inlineMathPieces(const std::string& text);

std::string historyHeading(size_t attempts);
// The day of the month and the short month of the stamp in local time; empty when it does not read.
std::string localDayMonth(const std::string& stamp);
std::string levelLine(const std::string& level);

// ---- the question chooser ----

// The list's first offset: the open card near the top.
double chooserInitialOffset(int current);

// Upper-cases a UTF-8 text by code point.
std::string upperCased(const std::string& s);
std::string monthShort(int month);

}  // namespace plumo::desk
