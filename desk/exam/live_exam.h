// The rules of the live exam, kept apart from its page: which question is shown, the answers,
// statuses, ink, rough working and text marks of each question (by question id, so they follow
// their question through a subject filter or a reload), the clock, saving a tracked attempt's
// progress and submitting the paper.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "tutor/client/student_mark.h"
#include "base/async/scheduler.h"
#include "base/async/task.h"
#include "desk/exam/question_annot.h"

namespace plumo::desk {

enum class QStatus { notTried, answered, skipped };
// "QStatus.answered"
std::string toString(QStatus s);

// Whole numbers without decimals, others with one: 12 → "12", 7.5 → "7.5", 0.04 → "0.0".
std::string fmt(double v);
// H:MM:SS, hours without a leading zero.
std::string clockText(int64_t seconds);

inline constexpr const char* kScoreFailedText = "Couldn't score the paper — try again.";

// What the page hears from the exam.
struct LiveExamHooks {
  std::function<void()> changed{};                         // rebuild
  std::function<void(const std::string&)> message{};       // a short notice (4 s)
  std::function<void(const app::DremaGradeResult&, int missed)> graded{};
};

class LiveExam {
 public:
  using Hooks = LiveExamHooks;
  LiveExam(app::AppState& state, async::Scheduler& scheduler, Hooks hooks = {});
  ~LiveExam();
  LiveExam(const LiveExam&) = delete;
  LiveExam& operator=(const LiveExam&) = delete;

  // Reads the paper's length and starts the clock unless reviewing.
  void start();
  // Brings the per-question state in line with the hub's questions; call before each build.
  void sync();
  // Stops the clock and saves.
  void leave();

  const std::vector<app::DremaQuestion>& questions() const { return state_->examQuestions; }
  bool reviewing() const { return state_->reviewAttempt.has_value(); }
  // Reviewing, or graded here: answers, statuses and marks no longer change.
  bool readOnly() const { return reviewing() || result_.has_value(); }
  int index() const { return index_; }
  const app::DremaQuestion* current() const;
  std::optional<int64_t> answerOf(int64_t questionId) const;
  QStatus statusOf(int64_t questionId) const;
  std::vector<QStatus> statuses() const;
  int answeredCount() const;
  const std::vector<QuestionAnnot>* annotsOf(int64_t questionId) const;
  const std::vector<app::CommittedStroke>* roughOf(int64_t questionId) const;
  const std::vector<app::StudentMark>* marksOf(int64_t questionId) const;
  const std::optional<app::DremaGradeResult>& result() const { return result_; }
  int64_t correctIndexOf(int64_t questionId) const;
  bool submitting() const { return submitting_; }
  bool dirty() const { return dirty_; }
  int64_t secondsLeft() const { return secondsLeft_; }
  bool clockRunning() const { return clock_.active(); }
  const std::optional<std::string>& subject() const { return subject_; }
  const std::vector<std::string>& subjects() const { return subjects_; }

  void go(int i);
  void next() { go(index_ + 1); }
  void previous() { go(index_ - 1); }
  void skip();
  void select(int64_t choice);
  void commitInk(QuestionAnnot a);
  // Replaces the current question's ink (after an erase).
  void replaceInk(std::vector<QuestionAnnot> list);
  void undoInk();
  void setRough(std::vector<app::CommittedStroke> strokes);
  // Adds the mark, or removes an equal one.
  void toggleMark(app::StudentMark m);
  bool hasMark(const app::StudentMark& m) const;
  void setSubject(std::optional<std::string> subject);
  async::Task<void> submit();
  // The questions missed in the result (all when none were missed) for the coach.
  std::vector<app::DremaQuestion> missedQuestions(bool allWhenNone) const;

  void saveProgress();
  // {"underlines", "rough", "textMarks"}, each question id → list, non-empty lists only.
  app::Json annotationsJson() const;
  // Every question of the paper (else of the list): id → choice, −1 for none.
  app::DremaAnswers answersMap() const;

  // Restores one attempt's annotations document for the listed ids; unreadable entries are
  // skipped alone.
  void restoreAnnotations(const app::Json& doc, const std::set<int64_t>& ids);

 private:
  void changed() const {
    if (hooks_.changed) hooks_.changed();
  }
  void tick();
  void restoreFromAttempt(const std::set<int64_t>& fresh);
  std::vector<int64_t> paperIds() const;
  void keep(async::Task<void> t);

  app::AppState* state_;
  async::Scheduler* scheduler_;
  Hooks hooks_;
  int index_ = 0;
  std::vector<int64_t> shownIds_;
  bool synced_ = false;
  std::set<int64_t> known_;  // ids whose state was filled from the attempt once
  std::map<int64_t, std::optional<int64_t>> answers_;
  std::map<int64_t, QStatus> status_;
  std::map<int64_t, std::vector<QuestionAnnot>> annots_;
  std::map<int64_t, std::vector<app::CommittedStroke>> rough_;
  std::map<int64_t, std::vector<app::StudentMark>> marks_;
  std::optional<app::DremaGradeResult> result_;
  bool submitting_ = false;
  bool dirty_ = false;
  std::optional<std::string> subject_;
  std::vector<std::string> subjects_;
  int64_t secondsLeft_ = 10800;
  async::PeriodicTimer clock_;
  std::vector<async::Task<void>> running_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace plumo::desk
