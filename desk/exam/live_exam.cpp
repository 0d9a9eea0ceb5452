/*
 * Keeps one sitting of an exam: position, answers, ink, rough work, text marks, clock and result.
 * Edits go into maps keyed by question id and set dirty_, and saveProgress() later sends the whole
 * paper if something changed. sync() has to run after the question list changes and before the
 * index is used, since it resets the position and restores stored work. A successful submit() sets
 * result_, which stops the clock and opens up the correct answers and missed questions.
 */
#include "desk/exam/live_exam.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/log/log.h"

namespace plumo::desk {

namespace {

using app::Json;

std::optional<int64_t> questionIdOf(const std::string& key) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
  // The whole key must be a number that fits: "42" gives 42, while "42a", an empty key or an
  // overflowing number gives nothing.
  if (ec != std::errc() || end != key.data() + key.size() || key.empty()) return std::nullopt;
  return v;
}

// Falls back to an empty object when the member is absent or of another type, so callers can loop
// without checks. The fallback is static because a reference to it is returned.
const Json& mapIn(const Json& doc, const char* key) {
  static const Json empty = Json::object();
  if (!doc.is_object()) return empty;
  auto it = doc.find(key);
  return it != doc.end() && it->is_object() ? *it : empty;
}

}  // namespace

std::string toString(QStatus s) {
  switch (s) {
    case QStatus::notTried: return "QStatus.notTried";
    case QStatus::answered: return "QStatus.answered";
    case QStatus::skipped: return "QStatus.skipped";
  }
  // Reached only by a value outside the enumerators.
  return "QStatus.notTried";
}

// Whole numbers lose their decimals and others keep one: 7.0 gives "7" and 7.5 gives "7.5".
// Infinity and NaN fail the first test and take the second format.
std::string fmt(double v) {
  if (std::isfinite(v) && v == std::floor(v)) {
    char b[64];
    std::snprintf(b, sizeof b, "%.0f", v);
    return b;
  }
  char b[64];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

// Hours are not padded, minutes and seconds are: 3725 gives "1:02:05". Negative input shows as
// zero.
std::string clockText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char b[48];
  std::snprintf(b, sizeof b, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return b;
}

LiveExam::LiveExam(app::AppState& state, async::Scheduler& scheduler, Hooks hooks)
    : state_(&state), scheduler_(&scheduler), hooks_(std::move(hooks)), clock_(scheduler) {}

// The clock's callback captures this object, so it must not fire after destruction.
LiveExam::~LiveExam() { clock_.cancel(); }

void LiveExam::keep(async::Task<void> t) {
  std::erase_if(running_, [](const async::Task<void>& r) { return r.done(); });
  if (!t.done()) running_.push_back(std::move(t));
}

void LiveExam::start() {
  // Minutes become seconds, so 90 gives 5400. With no paper, or a duration of zero or less,
  // secondsLeft_ keeps the value it had.
  if (state_->currentPaper && state_->currentPaper->durationMins > 0) secondsLeft_ = state_->currentPaper->durationMins * 60;
  if (!reviewing()) clock_.start(async::Millis(1000), [this] { tick(); });
}

// Counts down once a second. From 1 the tick goes to 0 and redraws; the next one stops the clock
// and submits. Stopping first means time running out submits once, and the check skips it if a
// submission is under way or already graded.
void LiveExam::tick() {
  if (secondsLeft_ < 1) {
    clock_.cancel();
    if (!result_ && !submitting_) keep(submit());
    return;
  }
  --secondsLeft_;
  changed();
}

void LiveExam::leave() {
  clock_.cancel();
  saveProgress();
}

// Null when the list is empty or the index lies outside it, so callers test before use.
const app::DremaQuestion* LiveExam::current() const {
  const auto& qs = questions();
  if (index_ < 0 || index_ >= static_cast<int>(qs.size())) return nullptr;
  return &qs[index_];
}

// Cheap to call on every build: with the same ids in the same order it returns before touching the
// position.
void LiveExam::sync() {
  const auto& qs = questions();
  // Subjects are gathered once, from an unfiltered list. A later load for one subject would
  // otherwise shrink the filter to that subject.
  if (subject_ == std::nullopt && subjects_.empty() && !qs.empty()) {
    for (const auto& q : qs)
      if (!q.subject.empty() && std::find(subjects_.begin(), subjects_.end(), q.subject) == subjects_.end())
        subjects_.push_back(q.subject);
  }
  std::vector<int64_t> ids;
  for (const auto& q : qs) ids.push_back(q.id);
  if (synced_ && ids == shownIds_) return;
  synced_ = true;
  shownIds_ = ids;
  index_ = 0;
  // Only ids seen for the first time are restored. Filtering to one subject and back therefore
  // does not overwrite answers given meanwhile with the stored ones.
  std::set<int64_t> fresh;
  for (int64_t id : ids)
    if (known_.insert(id).second) fresh.insert(id);
  restoreFromAttempt(fresh);
}

void LiveExam::restoreFromAttempt(const std::set<int64_t>& fresh) {
  // An attempt opened for review takes precedence over a resumed one.
  const app::DremaAttempt* a = state_->reviewAttempt ? &*state_->reviewAttempt
                               : state_->resumedAttempt ? &*state_->resumedAttempt
                                                        : nullptr;
  if (!a) return;
  // Set before the early return below, so a submitted attempt shows its result even when no
  // question is new.
  if (a->isSubmitted()) result_ = a->gradeResult();
  if (fresh.empty()) return;
  for (const auto& [id, choice] : a->answers) {
    if (!fresh.count(id)) continue;
    if (choice >= 0) {
      answers_[id] = choice;
      status_[id] = QStatus::answered;
    } else {
      // A negative choice is how answersMap() writes "no answer". The entry is kept without a
      // choice, and the status still reads as not tried.
      answers_[id].reset();
    }
  }
  restoreAnnotations(a->annotations, fresh);
}

// Reads back the three groups annotationsJson() writes. Keys that are not ids, and questions
// outside the given set, are passed over.
void LiveExam::restoreAnnotations(const Json& doc, const std::set<int64_t>& ids) {
  auto each = [&](const char* key, auto&& fill) {
    for (const auto& [k, v] : mapIn(doc, key).items()) {
      auto id = questionIdOf(k);
      if (!id || !ids.count(*id)) continue;
      fill(*id, v);
    }
  };
  auto readAnnots = [](const Json& v) {
    std::vector<QuestionAnnot> out;
    if (!v.is_array()) return out;
    for (const auto& e : v) {
      // The try sits inside the loop, so one unreadable item is logged and dropped while the rest
      // of the list survives.
      try {
        out.push_back(QuestionAnnot::fromJson(e));
      } catch (const std::exception& err) {
        app::printLine(std::string("[Exam] skipped a stored annotation: ") + err.what());
      }
    }
    return out;
  };
  each("underlines", [&](int64_t id, const Json& v) {
    if (v.is_array()) annots_[id] = readAnnots(v);
  });
  each("rough", [&](int64_t id, const Json& v) {
    if (!v.is_array()) return;
    std::vector<app::CommittedStroke> strokes;
    // Rough strokes are stored in the same form as annotations, so they share the reader and are
    // unwrapped here.
    for (auto& a : readAnnots(v)) strokes.push_back(*a.stroke);
    rough_[id] = std::move(strokes);
  });
  each("textMarks", [&](int64_t id, const Json& v) {
    // Marks are parsed as one list, so a failure drops them for this question alone and the other
    // questions still load.
    try {
      auto marks = app::StudentMark::listFromJson(v);
      if (!marks.empty()) marks_[id] = std::move(marks);
    } catch (const std::exception& err) {
      app::printLine(std::string("[Exam] skipped stored text marks: ") + err.what());
    }
  });
}

// Empty both for a question without an entry and for one whose answer was cleared by skip().
std::optional<int64_t> LiveExam::answerOf(int64_t id) const {
  auto it = answers_.find(id);
  return it == answers_.end() ? std::nullopt : it->second;
}

QStatus LiveExam::statusOf(int64_t id) const {
  auto it = status_.find(id);
  return it == status_.end() ? QStatus::notTried : it->second;
}

std::vector<QStatus> LiveExam::statuses() const {
  std::vector<QStatus> out;
  for (const auto& q : questions()) out.push_back(statusOf(q.id));
  return out;
}

int LiveExam::answeredCount() const {
  auto s = statuses();
  return static_cast<int>(std::count(s.begin(), s.end(), QStatus::answered));
}

const std::vector<QuestionAnnot>* LiveExam::annotsOf(int64_t id) const {
  auto it = annots_.find(id);
  return it == annots_.end() ? nullptr : &it->second;
}
const std::vector<app::CommittedStroke>* LiveExam::roughOf(int64_t id) const {
  auto it = rough_.find(id);
  return it == rough_.end() ? nullptr : &it->second;
}
const std::vector<app::StudentMark>* LiveExam::marksOf(int64_t id) const {
  auto it = marks_.find(id);
  return it == marks_.end() ? nullptr : &it->second;
}

// Gives -1 before grading, and also when the result does not include the question.
int64_t LiveExam::correctIndexOf(int64_t id) const {
  if (!result_) return -1;
  auto items = result_->byQuestionId();
  auto it = items.find(id);
  return it == items.end() ? -1 : it->second.correctIndex;
}

void LiveExam::go(int i) {
  int n = static_cast<int>(questions().size());
  if (n == 0) return;
  // Out-of-range targets go to the nearest end: with ten questions, 12 becomes 9 and -3 becomes 0.
  i = std::clamp(i, 0, n - 1);
  if (i == index_) return;
  // Ink and rough strokes do not save themselves, so leaving a question is one of the points where
  // they are sent.
  saveProgress();
  index_ = i;
  changed();
}

void LiveExam::skip() {
  const auto* q = current();
  if (!q) return;
  bool last = index_ + 1 >= static_cast<int>(questions().size());
  // In a read-only exam this just moves on and leaves answers and statuses alone.
  if (readOnly()) {
    if (!last) go(index_ + 1);
    return;
  }
  // Sends earlier edits first. dirty_ is then set again, so the skip itself goes out with the next
  // save.
  saveProgress();
  dirty_ = true;
  status_[q->id] = QStatus::skipped;
  answers_[q->id].reset();
  if (!last) ++index_;
  changed();
}

void LiveExam::select(int64_t choice) {
  const auto* q = current();
  if (!q || readOnly()) return;
  dirty_ = true;
  answers_[q->id] = choice;
  status_[q->id] = QStatus::answered;
  changed();
  saveProgress();
}

// Marks the change without saving, so a save is not sent for each stroke. Moving on, choosing an
// answer, toggling a mark or leaving sends it.
void LiveExam::commitInk(QuestionAnnot a) {
  const auto* q = current();
  if (!q) return;
  dirty_ = true;
  annots_[q->id].push_back(std::move(a));
  changed();
}

void LiveExam::replaceInk(std::vector<QuestionAnnot> list) {
  const auto* q = current();
  if (!q) return;
  dirty_ = true;
  annots_[q->id] = std::move(list);
  changed();
}

void LiveExam::undoInk() {
  const auto* q = current();
  if (!q) return;
  auto it = annots_.find(q->id);
  // Returns before dirty_ is set, so an undo with nothing to remove causes no save.
  if (it == annots_.end() || it->second.empty()) return;
  dirty_ = true;
  it->second.pop_back();
  changed();
}

// Makes no changed() call, so writing on the pad does not rebuild the page with each stroke.
void LiveExam::setRough(std::vector<app::CommittedStroke> strokes) {
  const auto* q = current();
  if (!q) return;
  rough_[q->id] = std::move(strokes);
  dirty_ = true;
}

bool LiveExam::hasMark(const app::StudentMark& m) const {
  const auto* q = current();
  if (!q) return false;
  const auto* list = marksOf(q->id);
  return list && std::find(list->begin(), list->end(), m) != list->end();
}

// Removes an equal mark or adds a new one, so two calls with the same mark cancel out.
void LiveExam::toggleMark(app::StudentMark m) {
  const auto* q = current();
  if (!q || readOnly()) return;
  auto& list = marks_[q->id];
  auto it = std::find(list.begin(), list.end(), m);
  if (it != list.end()) {
    list.erase(it);
  } else {
    list.push_back(std::move(m));
  }
  dirty_ = true;
  changed();
  saveProgress();
}

void LiveExam::setSubject(std::optional<std::string> subject) {
  if (subject == subject_) return;
  subject_ = subject;
  // Forces the next sync() to start again at the first question even if the ids turn out the same.
  synced_ = false;
  changed();
  keep(state_->reloadExamQuestions(std::move(subject)));
}

// Prefers the paper's own list, so questions hidden by a subject filter are still included in
// saves and submissions.
std::vector<int64_t> LiveExam::paperIds() const {
  std::vector<int64_t> ids;
  if (state_->currentPaper && !state_->currentPaper->questions.empty()) {
    for (const auto& q : state_->currentPaper->questions) ids.push_back(q.id);
  } else {
    for (const auto& q : questions()) ids.push_back(q.id);
  }
  return ids;
}

// Gives one entry per question, with -1 for no choice: choice 2 on question 7 and none on 8 gives
// (7, 2) and (8, -1).
app::DremaAnswers LiveExam::answersMap() const {
  app::DremaAnswers out;
  for (int64_t id : paperIds()) out.emplace_back(id, answerOf(id).value_or(-1));
  return out;
}

Json LiveExam::annotationsJson() const {
  std::set<int64_t> ids;
  for (int64_t id : paperIds()) ids.insert(id);
  // The three groups are present even when empty, while questions with an empty list are left out
  // of them.
  Json underlines = Json::object(), rough = Json::object(), marks = Json::object();
  for (const auto& [id, list] : annots_) {
    if (!ids.count(id) || list.empty()) continue;
    Json arr = Json::array();
    for (const auto& a : list) arr.push_back(Json::parse(a.toJson().dump()));
    underlines[std::to_string(id)] = std::move(arr);
  }
  for (const auto& [id, list] : rough_) {
    if (!ids.count(id) || list.empty()) continue;
    Json arr = Json::array();
    for (const auto& s : list) arr.push_back(Json::parse(QuestionAnnot(app::makeStroke(s)).toJson().dump()));
    rough[std::to_string(id)] = std::move(arr);
  }
  for (const auto& [id, list] : marks_) {
    if (!ids.count(id) || list.empty()) continue;
    Json arr = Json::array();
    for (const auto& m : list) arr.push_back(Json::parse(m.toJson().dump()));
    marks[std::to_string(id)] = std::move(arr);
  }
  return Json{{"underlines", std::move(underlines)}, {"rough", std::move(rough)}, {"textMarks", std::move(marks)}};
}

void LiveExam::saveProgress() {
  if (readOnly() || !state_->trackedAttemptId || !dirty_) return;
  // Cleared before the save starts, so an edit made while it runs sets the flag again and goes out
  // with the next one.
  dirty_ = false;
  keep(state_->saveAttemptProgress(annotationsJson(), answersMap()));
}

async::Task<void> LiveExam::submit() {
  if (submitting_ || result_) co_return;
  // Set before the first wait, so the button and the clock cannot both start a submission.
  submitting_ = true;
  changed();
  std::weak_ptr<void> alive = alive_;
  app::DremaAnswers answers = answersMap();
  std::optional<app::DremaGradeResult> result;
  if (state_->trackedAttemptId) {
    // A tracked attempt is scored by the service's attempt alone: grading it elsewhere would
    // leave the attempt open with its ink never submitted.
    try {
      auto attempt = co_await state_->submitTrackedAttempt(answers, annotationsJson()).guardedBy(alive);
      if (attempt) result = attempt->gradeResult();
    } catch (const async::TaskCancelled&) {
      // Passed on, not treated as a failed submission, because the code below uses members of an
      // object that may be gone.
      throw;
    } catch (const std::exception& e) {
      app::printLine(std::string("[Exam] submit failed: ") + e.what());
    }
  } else {
    result = co_await state_->gradePaper(answers, subject_).guardedBy(alive);
  }
  // Reset on success and failure alike, so a failed submission can be tried again. The clock is
  // stopped only on success below, so until then it runs on unless it had already reached zero.
  submitting_ = false;
  if (!result) {
    if (hooks_.message) hooks_.message(kScoreFailedText);
    changed();
    co_return;
  }
  result_ = result;
  dirty_ = false;
  clock_.cancel();
  changed();
  // Counted after result_ is set, since missedQuestions() returns nothing without a result.
  int missed = static_cast<int>(missedQuestions(false).size());
  if (hooks_.graded) hooks_.graded(*result_, missed);
}

std::vector<app::DremaQuestion> LiveExam::missedQuestions(bool allWhenNone) const {
  std::vector<app::DremaQuestion> out;
  if (!result_) return out;
  auto items = result_->byQuestionId();
  for (const auto& q : questions()) {
    auto it = items.find(q.id);
    // A question the result does not mention counts as missed, as does a wrong one.
    if (it == items.end() || !it->second.isCorrect) out.push_back(q);
  }
  if (out.empty() && allWhenNone) out = questions();
  return out;
}

}  // namespace plumo::desk
