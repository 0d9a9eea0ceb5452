// The live exam page: one question at a time on its slip, ink over it, text marks through the
// selection menu, a rough page, the answer sheet, the clock and submission. Its rules are
// LiveExam's; this is the page.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/screens/palette.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
}

namespace plumo::desk {

struct ExamOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::function<void()> onClose{};
  // The shell signs in, then reloads the exam questions for the subject given (none: all).
  std::function<void(std::optional<std::string> subject)> onSignIn{};
  std::function<void()> onOpenCoach{};
};
ui::El examOverlay(ExamOverlayProps p);

}  // namespace plumo::desk
