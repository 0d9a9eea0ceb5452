// Two small overlays of the canvas page: the evaluation prompt bar, which walks a recognition
// evaluation capture prompt by prompt, and the chip that echoes the student's last line to the
// tutor beside the tutor column.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "app/screens/palette.h"
#include "ui/element.h"

namespace plumo::canvas {

// What the bar reads of the evaluation capture, and what it calls.
struct EvalPromptInputs {
  bool session = false;                // a capture runs
  int promptIndex = 0;                 // the prompt being written
  std::vector<std::string> expected{};  // each prompt's expected text
  int strokes = 0;                     // strokes written for the current prompt
  std::function<void()> onBack{}, onSkip{}, onNext{};
  // Writes the capture out: the file's path, or none when nothing was written.
  std::function<async::Task<std::optional<std::string>>()> onFinish{};
  app::MockPalette palette = app::lightPalette;
};

// "WRITE  ·  2 of 3  ·  0 strokes" while a prompt is current, else "All 3 written".
std::string evalCaption(const EvalPromptInputs& in);
// The snack bar after Finish.
std::string evalFinishedText(const std::optional<std::string>& path);

// A pill button: no tap callback shows it disabled.
struct EvalBtnProps {
  std::string label;
  std::function<void()> onTap{};
  bool primary = false;
};
ui::El evalBtn(EvalBtnProps p);

ui::El evalPromptBar(EvalPromptInputs in);

// The student's last line as a speech bubble; it lets the pointer through.
ui::El youSaidChip(const app::MockPalette& palette, const std::string& text);

// Whether the chip shows: the panel closed, no prompt showing, a last line, and the tutor speaking
// or the newest message the student's.
bool showsYouSaid(bool tutorOpen, bool promptShowing, const std::optional<std::string>& lastLine, bool tutorSpeaking,
                  bool newestIsStudents);

}  // namespace plumo::canvas
