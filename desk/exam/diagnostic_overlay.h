// The placement check: a short multiple-choice check across the course's subjects, no timer and
// no score, whose answers tell the learning service where the student starts. A student who has a
// level sees it with the attempt history and may retake the check.
#pragma once

#include <functional>
#include <memory>

#include "app/screens/palette.h"
#include "ui/element.h"
#include "ui/scroll.h"

namespace plumo::app {
class AppState;
}

namespace plumo::desk {

struct DiagnosticOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  std::function<void()> onDone{};
  app::AppState* state = nullptr;
  std::function<void()> onSignIn{};
};
ui::El diagnosticOverlay(DiagnosticOverlayProps p);

// A vertical scroll over `child` with a round down-arrow button over its bottom edge while more
// than 16 px lie below the view; a tap scrolls on by 320 px.
struct ScrollHintProps {
  const app::MockPalette* palette = &app::lightPalette;
  ui::El child{};
  std::shared_ptr<ui::ScrollController> controller{};  // made by the hint when absent
};
ui::El scrollHint(ScrollHintProps p);

}  // namespace plumo::desk
