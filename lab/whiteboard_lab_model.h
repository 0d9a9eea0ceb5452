// The whiteboard lab's logic, apart from its elements: the recordings listed by the hub, the
// selected one replayed in the lab's own controller, the frame at the slider with its
// validation, exports, and the capture of a live lesson. Every operation leaves `busy` clear
// and shows a failure as "⚠ " and its text instead of throwing; a selection overtaken by a newer
// one changes nothing when its load ends. Nothing is touched after dispose().
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/liveness.h"
#include "base/async/task.h"
#include "lab/lab_controller.h"
#include "lab/records/lesson_recording.h"
#include "lab/whiteboard_validator.h"

namespace plumo::app {
class AppState;
}

namespace plumo::lab {

inline constexpr const char* kTutorUnavailable = "Ruvo is unavailable \xE2\x80\x94 sign in, then try again.";

class WhiteboardLabModel {
 public:
  explicit WhiteboardLabModel(app::AppState& state);
  ~WhiteboardLabModel();
  WhiteboardLabModel(const WhiteboardLabModel&) = delete;
  WhiteboardLabModel& operator=(const WhiteboardLabModel&) = delete;

  static const std::vector<std::string>& presetTopics();
  // A topic longer than 34 characters as its first 34 and "…".
  static std::string chipLabel(const std::string& topic);
  // Milliseconds as seconds with one decimal: "12.5s".
  static std::string seconds(double ms);
  static std::string summary(const LabRunResult& result);

  async::Task<void> refresh();
  async::Task<void> select(LessonRecording recording);
  void scrub(double ms);
  async::Task<void> exportSelected();
  async::Task<void> exportAll();
  async::Task<void> startCapture(std::string topic);
  async::Task<void> finishCapture();
  async::Task<void> deleteRecording(std::string id);
  void dispose();

  // "Recording “T” — 2 step(s) so far" while the hub records a lesson, else none.
  std::optional<std::string> recordingLine() const;
  bool recording() const;
  // The issue list's texts: one line per issue ("kind: message"), or the no-issue line.
  std::vector<std::string> issueLines() const;

  std::vector<LessonRecording> recordings;
  std::optional<LessonRecording> selected;
  double positionMs = 0;
  double totalMs = 0;
  std::vector<tutor::DrawCmd> currentFrame;
  std::optional<ValidationReport> report;
  bool busy = false;
  std::optional<std::string> status;
  std::function<void()> onChange;  // after every change the screen shows
  LabController controller;

 private:
  void changed();
  void fail(const std::exception& e);
  void show(LessonRecording recording, double duration);
  std::string outDir() const;

  app::AppState& state_;
  async::Liveness life_;
  int selection_ = 0;  // raised by every select
  bool disposed_ = false;
};

}  // namespace plumo::lab
