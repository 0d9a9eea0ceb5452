/*
 * Reads questions, papers, attempts and gradings from JSON, and keeps the local answer state that
 * a server attempt can be poured into. DremaAttempt reduces its answers to one entry per question,
 * and its grade items are indexed by question id when needed. PaperAttempt::fillFrom joins the two
 * by that id. A choice of -1 means that the question was answered without picking an option, which
 * the counts treat differently from no choice at all.
 */
#include "app/drema/paper_records.h"

#include <algorithm>
#include <cctype>

namespace plumo::app {

using namespace kind;

// Brace initialisation follows the member order of the struct, so swapping label and text would
// still compile. The kind:: prefix is needed because plain text would find the member of that
// name.
DremaOption DremaOption::fromJson(const Json& j) { return {kind::text(j, "label"), kind::text(j, "text"), flag(j, "isCorrect")}; }

bool DremaQuestion::isMcq() const {
  std::string upper = questionType;
  // The lambda takes unsigned char because toupper is undefined for negative values other than
  // EOF, which bytes from 0x80 up can become as plain char.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper == "MCQ";
}

DremaQuestion DremaQuestion::fromJson(const Json& j) {
  DremaQuestion q;
  q.id = required(j, "id");
  q.subject = kind::text(j, "subject");
  q.topic = kind::text(j, "topic");
  optWhole(j, "year");
  optText(j, "level");
  q.marks = real(j, "marks");
  q.questionType = kind::text(j, "questionType", "MCQ");
  q.questionText = kind::text(j, "questionText");
  q.latexContent = optText(j, "latexContent");
  optText(j, "diagramUrl");
  q.solution = optText(j, "solution");
  q.options = strictList<DremaOption>(j, "options");
  return q;
}

DremaQuestionsPage DremaQuestionsPage::fromJson(const Json& j) {
  DremaQuestionsPage p{strictList<DremaQuestion>(j, "questions")};
  for (const char* key : {"totalCount", "page", "limit", "totalPages"}) optWhole(j, key);
  return p;
}

DremaPaperSection DremaPaperSection::fromJson(const Json& j) {
  kind::text(j, "name");
  return {wholes(j, "questionIds"), real(j, "marksEach"), real(j, "negMark")};
}

int64_t DremaPaper::questionCount() const {
  // Loaded questions take precedence over the sections. With none loaded, sections of 20 and 15
  // ids give 35; an id listed in two sections counts twice.
  if (!questions.empty()) return static_cast<int64_t>(questions.size());
  int64_t n = 0;
  for (const auto& s : sections) n += static_cast<int64_t>(s.questionIds.size());
  return n;
}

DremaPaper DremaPaper::fromJson(const Json& j) {
  DremaPaper p;
  p.id = whole(j, "id");
  p.exam = kind::text(j, "exam");
  p.year = whole(j, "year");
  p.subject = kind::text(j, "subject");
  p.durationMins = whole(j, "durationMins");
  p.sections = strictList<DremaPaperSection>(j, "sections");
  p.questions = strictList<DremaQuestion>(j, "questions");
  return p;
}

namespace {
// An attempt's standing, read alike in its summary and in full.
template <class R>
void readStanding(const Json& j, R& r) {
  // The default keeps isSubmitted false for a reply that gives no status.
  r.status = kind::text(j, "status", "in_progress");
  r.score = real(j, "score");
  r.maxScore = real(j, "maxScore");
  r.correct = whole(j, "correct");
  r.total = whole(j, "total");
}
}  // namespace

DremaAttemptSummary DremaAttemptSummary::fromJson(const Json& j) {
  DremaAttemptSummary s;
  s.id = whole(j, "id");
  readStanding(j, s);
  s.startedAt = kind::text(j, "startedAt");
  s.submittedAt = optText(j, "submittedAt");
  return s;
}

DremaGradeItem DremaGradeItem::fromJson(const Json& j) {
  DremaGradeItem g;
  g.questionId = required(j, "questionId");
  optWhole(j, "chosen");
  // The default cannot be 0, as that is the index of the first option.
  g.correctIndex = whole(j, "correctIndex", -1);
  g.isCorrect = flag(j, "isCorrect");
  return g;
}

namespace {
std::map<int64_t, DremaGradeItem> indexById(const std::vector<DremaGradeItem>& items) {
  std::map<int64_t, DremaGradeItem> out;
  // insert_or_assign lets the last item of a repeated id win, where insert would keep the first.
  // The map is ordered by id, not by reply.
  for (const auto& g : items) out.insert_or_assign(g.questionId, g);
  return out;
}
}  // namespace

std::map<int64_t, DremaGradeItem> DremaGradeResult::byQuestionId() const { return indexById(results); }

DremaGradeResult DremaGradeResult::fromJson(const Json& j) {
  DremaGradeResult r;
  r.total = whole(j, "total");
  r.answered = whole(j, "answered");
  r.correct = whole(j, "correct");
  r.score = real(j, "score");
  r.maxScore = real(j, "maxScore");
  r.results = strictList<DremaGradeItem>(j, "results");
  return r;
}

DremaAttempt DremaAttempt::fromJson(const Json& j) {
  DremaAttempt a;
  const Json& answers = array(j, "answers");
  for (size_t i = 0; i < answers.size(); ++i) {
    const Json& e = answers[i];
    // An entry that is not an object is skipped without an error, yet it still counts in the index
    // that errors report.
    if (!e.is_object()) continue;
    // Declared outside the try to outlive it. The catch always throws, so both are set when used
    // below.
    int64_t question, choice;
    try {
      question = required(e, "questionId");
      choice = whole(e, "choice", -1);
    } catch (const DremaFormatError& err) {
      throw err.within("answers[" + std::to_string(i) + "]");
    }
    // A repeated question keeps its first position but takes the latest choice: (7, 2), (9, -1),
    // (7, 0) becomes (7, 0), (9, -1).
    auto same = std::find_if(a.answers.begin(), a.answers.end(), [&](const auto& p) { return p.first == question; });
    if (same != a.answers.end()) {
      same->second = choice;
    } else {
      a.answers.emplace_back(question, choice);
    }
  }
  a.id = whole(j, "id");
  a.paperId = whole(j, "paperId");
  readStanding(j, a);
  a.results = strictList<DremaGradeItem>(j, "results");
  a.annotations = object(j, "annotations");
  kind::text(j, "startedAt");
  optText(j, "submittedAt");
  return a;
}

std::map<int64_t, DremaGradeItem> DremaAttempt::resultsByQuestionId() const { return indexById(results); }

DremaGradeResult DremaAttempt::gradeResult() const {
  DremaGradeResult g;
  g.total = total;
  // Recounted from the answers, leaving out -1: choices 0, -1 and 3 give 2 answered. The other
  // figures are copied as the server sent them.
  g.answered = std::count_if(answers.begin(), answers.end(), [](const auto& p) { return p.second >= 0; });
  g.correct = correct;
  g.score = score;
  g.maxScore = maxScore;
  g.results = results;
  return g;
}

DremaAssessmentSubject DremaAssessmentSubject::fromJson(const Json& j) {
  kind::text(j, "subject");
  optWhole(j, "correct");
  optWhole(j, "total");
  kind::text(j, "level");
  return {};
}

DremaAssessmentAttempt DremaAssessmentAttempt::fromJson(const Json& j) {
  optWhole(j, "id");
  // Both counts have the same type, so exchanging correct and total here would go unnoticed by the
  // compiler.
  DremaAssessmentAttempt a{whole(j, "correct"), whole(j, "total"), kind::text(j, "level"), kind::text(j, "takenAt")};
  strictList<DremaAssessmentSubject>(j, "subjects");
  return a;
}

DremaAssessmentResult DremaAssessmentResult::fromJson(const Json& j) {
  optWhole(j, "courseId");
  DremaAssessmentResult r{whole(j, "correct"), whole(j, "total"), kind::text(j, "level")};
  strictList<DremaAssessmentSubject>(j, "subjects");
  return r;
}

// Can build on wireName because these wire names equal the enumerator names. QuestionOutcome
// spells gotIt as "got_it" on the wire and so needs its own switch.
std::string toString(AttemptConfidence c) { return "AttemptConfidence." + wireName(c); }

std::string toString(QuestionOutcome o) {
  switch (o) {
    case QuestionOutcome::none: return "QuestionOutcome.none";
    case QuestionOutcome::gotIt: return "QuestionOutcome.gotIt";
    case QuestionOutcome::shaky: return "QuestionOutcome.shaky";
    case QuestionOutcome::revisit: return "QuestionOutcome.revisit";
  }
  return "QuestionOutcome.none";
}

std::string wireName(AttemptConfidence c) {
  switch (c) {
    case AttemptConfidence::sure: return "sure";
    case AttemptConfidence::unsure: return "unsure";
    case AttemptConfidence::guessing: return "guessing";
  }
  return "sure";
}

std::optional<std::string> wireName(QuestionOutcome o) {
  switch (o) {
    case QuestionOutcome::none: return std::nullopt;
    case QuestionOutcome::gotIt: return "got_it";
    case QuestionOutcome::shaky: return "shaky";
    case QuestionOutcome::revisit: return "revisit";
  }
  return std::nullopt;
}

bool QuestionAttempt::committed() const {
  // Tests for presence, not value, so option 0 and -1 both commit. Text made up of whitespace
  // alone does not.
  if (choice) return true;
  return text && text->find_first_not_of(" \t\n\r\f\v") != std::string::npos;
}

QuestionAttempt& PaperAttempt::attemptFor(int64_t questionId) {
  if (QuestionAttempt* a = existing(questionId)) return *a;
  // The list keeps this reference valid while further attempts are added; a vector could move its
  // elements and leave it dangling.
  return attempts.emplace_back(questionId, QuestionAttempt{}).second;
}

// Unlike attemptFor, this never adds an entry, so looking does not mark a question as touched.
QuestionAttempt* PaperAttempt::existing(int64_t questionId) {
  for (auto& [id, a] : attempts) {
    if (id == questionId) return &a;
  }
  return nullptr;
}

int PaperAttempt::dontKnowCount() const {
  // An empty optional compares unequal to -1, so questions without a choice are not counted.
  return static_cast<int>(std::count_if(attempts.begin(), attempts.end(), [](const auto& p) { return p.second.choice == -1; }));
}
int PaperAttempt::correctCount() const {
  return static_cast<int>(
      std::count_if(attempts.begin(), attempts.end(), [](const auto& p) { return p.second.correct == true; }));
}
int PaperAttempt::skippedCount() const {
  return static_cast<int>(std::count_if(attempts.begin(), attempts.end(), [](const auto& p) { return p.second.skipped; }));
}

// Overwrites choice and correct for the answered questions; their other fields, and attempts the
// server has no answer for, stay as they are. A grade item without a matching answer adds nothing.
void PaperAttempt::fillFrom(const DremaAttempt& attempt) {
  auto graded = attempt.resultsByQuestionId();
  for (const auto& [question, choice] : attempt.answers) {
    QuestionAttempt& a = attemptFor(question);
    a.choice = choice;
    auto g = graded.find(question);
    if (g != graded.end()) {
      a.correct = g->second.isCorrect;
    } else {
      // Clears an earlier verdict, which may belong to a different choice than the one just set.
      a.correct.reset();
    }
  }
}

}  // namespace plumo::app
