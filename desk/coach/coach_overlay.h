// The desk's practice screen for past-paper questions: one question at a time on a ruled page
// the student may write on, a guess with how sure they are, the lock-in, the verdict, a talk with
// the tutor about it, a rating of how it went, and a summary at the end. The session lives in a
// CoachController; what goes to the tutor is the CoachTutorLink's.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/screens/palette.h"
#include "tutor/panel/panel_hub.h"
#include "base/async/task.h"
#include "ui/element.h"

namespace plumo::canvas {
class InkProgram;
}

namespace plumo::app {
class AppState;
}

namespace plumo::desk {

struct CoachOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::function<void()> onClose{};
  // The shell signs in, then reloads the coach questions for the subject and topic given.
  std::function<void(std::string subject, std::string topic)> onSignIn{};
  std::function<void()> onOpenTutor{};  // the full tutor window
  tutor::TakePhoto takePhoto{};         // the tutor panel's camera page; none: no camera control
  // Prepares the brush shader; empty: on a worker thread. Until it is ready ink takes the
  // outline route.
  std::function<async::Task<std::shared_ptr<const canvas::InkProgram>>()> loadShader{};
};
ui::El coachOverlay(CoachOverlayProps p);

}  // namespace plumo::desk
