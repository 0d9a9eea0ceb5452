// The coach's side of the tutor: "Discuss with Ruvo" (connect, hand over the question with the
// student's answer, open the panel), the shortcut messages, and, while the tutor is connected,
// the page context — the selected passage, the phrases underlined in ink and the handwriting
// beside the question, read on the device — sent 700 ms after the last change and only when it
// differs from the last one sent. A send belongs to the question it was scheduled for: when that
// question is no longer shown it sends nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_state_flags.h"
#include "app/state/ruvo_fields.h"
#include "app/model/stroke_model.h"
#include "tutor/client/student_mark.h"
#include "base/async/liveness.h"
#include "base/async/scheduler.h"
#include "base/async/task.h"
#include "desk/coach/coach_controller.h"
#include "desk/coach/coach_texts.h"
#include "desk/exam/question_annot.h"

namespace plumo::app {
class AppState;
}

namespace plumo::desk {

inline constexpr async::Millis kCoachContextDelay{700};
inline constexpr async::Millis kCoachSnackTime{4000};

// The span-anchored annotations as underlined phrases, snapped to whole words of `text`.
std::vector<app::StudentMark> coachDrawnMarks(const std::vector<QuestionAnnot>& ink, const std::string& text);
// The free strokes that may be notes of the block, by side, in "left", "over", "right", "beside"
// order: eraser passes, other blocks' ink and span underlines left out; without a rectangle
// every stroke is "beside".
struct CoachSideStrokes {
  std::string side;
  std::vector<app::CommittedStroke> strokes;
};
std::vector<CoachSideStrokes> coachMarginGroups(const std::vector<QuestionAnnot>& ink, const std::string& blockId,
                                                const std::optional<app::Rect>& blockRect);
std::string coachContextSignature(const std::string& blockId, const std::string& selected,
                                  const std::vector<app::StudentMark>& marks,
                                  const std::vector<app::MarginNote>& notes);

struct CoachTutorHooks {
  std::function<bool()> shown;                   // the overlay is still open
  std::function<std::vector<QuestionAnnot>()> ink;    // the shown question's annotations
  std::function<std::optional<app::Rect>(const std::string& blockId)> pageRectOf;
  std::function<void(bool)> setConnecting;
  std::function<void()> openPanel;
  std::function<void()> openTutor;               // the full tutor window
  std::function<void(const std::string& text)> snack;
};

class CoachTutorLink {
 public:
  CoachTutorLink(app::AppState& state, CoachController& controller, CoachTutorHooks hooks,
                 async::Scheduler& scheduler);
  ~CoachTutorLink() { dispose(); }

  async::Task<void> discuss();
  void ask(const std::string& text);
  // A selection change on the slip ("" when cleared); schedules a send.
  void selectionChanged(std::string text);
  // After every change of the annotations, and of the selection.
  void scheduleContext(const app::DremaQuestion& question);
  async::Task<void> sendPage(app::DremaQuestion question);
  async::Task<std::vector<app::MarginNote>> marginNotes(std::string blockId);
  const std::string& selectedText() const { return selected_; }
  void dispose();

 private:
  bool live() const { return !disposed_ && (!h_.shown || h_.shown()); }

  app::AppState& state_;
  CoachController& controller_;
  CoachTutorHooks h_;
  async::Scheduler& scheduler_;
  async::Timer timer_;
  std::string selected_;
  std::string lastSignature_;
  bool disposed_ = false;
  std::vector<async::Task<void>> running_;
  async::Liveness life_;
};

}  // namespace plumo::desk
