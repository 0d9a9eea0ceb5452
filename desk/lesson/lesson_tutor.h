// The lesson's side of the tutor: the passage being read (the selection, or the block of the
// newest ink) sent 600 ms after the last change, questions about a passage or an exercise, and
// the comprehension checks narration runs between beats. Reaches the tutor only through hooks,
// which the lesson canvas binds to the app state.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/drema/lesson_records.h"
#include "app/state/ruvo_fields.h"
#include "base/async/liveness.h"
#include "base/async/scheduler.h"
#include "base/async/task.h"

namespace plumo::desk {

inline constexpr async::Millis kSelectionDelay{600};
inline constexpr async::Millis kCheckFallback{8000};
inline constexpr async::Millis kAgentIdleGrace{12000};

std::string askPassageText(const std::string& blockId, const std::string& passage);
std::string askExerciseText(const std::string& question);
// "Highlight" / "Underline", or "Remove highlight" / "Remove underline" when the mark is there.
std::string markLabel(bool highlight, bool alreadyMarked);

struct LessonTutorHooks {
  std::function<bool()> shown;
  std::function<bool()> connected;
  std::function<async::Task<bool>()> connectAwait;
  std::function<bool()> hasDocument;
  std::function<std::optional<std::string>(const std::string&)> blockContaining;
  std::function<std::string(const std::string&)> paragraphText;
  std::function<std::optional<std::string>()> lastDrawnAnchor;
  std::function<int()> annotationCount;
  std::function<void(const std::map<std::string, std::string>&)> sendAnchors;
  std::function<async::Task<std::vector<app::MarginNote>>(std::string)> marginNotes;
  std::function<std::vector<app::PassageMark>(const std::string& block, const std::string& text)> marks;
  std::function<void(const std::string&, const std::vector<app::MarginNote>&, const std::vector<app::PassageMark>&,
                     const std::string&, const std::string&)>
      sendPassage;
  std::function<void()> clearTutorMarks;
  std::function<void()> markPassageAsk;
  std::function<void(const std::string&)> sendText;
  std::function<void(bool)> setPanelOpen;
  std::function<void()> pausePlayer;
  std::function<void(std::optional<std::string>)> resumeAtBeat;
  std::function<void(const app::DremaBeatCheck&)> sendBeatCheck;
  std::function<async::Task<void>(async::Millis)> awaitAgentIdle;
  std::function<bool()> micOpen;
  std::function<void()> toggleMic;
  std::function<std::optional<app::BeatCheckResult>()> checkResult;
  std::function<void()> clearCheckResult;
  std::function<bool()> speaking;
};

class LessonTutor {
 public:
  LessonTutor(LessonTutorHooks hooks, async::Scheduler& scheduler);
  ~LessonTutor() { dispose(); }

  // A new selection ("" when cleared): remembered, and sent 600 ms after the last change.
  void selectionChanged(std::string text);
  // After a finished stroke: the passage goes again 600 ms later.
  void scheduleSelection();
  async::Task<void> sendSelection();
  async::Task<void> askPassage(std::string blockId, std::string text);
  async::Task<void> askExercise(std::string text);
  void publishAnchor(const std::string& blockId);

  async::Task<void> startCheck(app::DremaBeatCheck check);
  // Each app-state change while a check runs.
  void onStateChanged();
  void finishCheck(std::optional<std::string> resume);
  bool checking() const { return checking_; }
  const std::string& selectedText() const { return selected_; }
  void dispose();

 private:
  LessonTutorHooks h_;
  async::Timer selectionTimer_;
  async::Timer checkTimer_;
  std::string selected_;
  std::string lastSent_;
  bool checking_ = false;
  std::optional<std::string> resumeBeat_;
  bool heardSpeech_ = false;
  std::vector<async::Task<void>> running_;
  async::Liveness life_;
};

}  // namespace plumo::desk
