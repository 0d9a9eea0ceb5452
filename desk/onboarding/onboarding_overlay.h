// First-run setup of the desk: three steps (You, Goal, Ready) that ask for a name, the stage of
// study and what brings the student here, show a summary and hand the answers to the owner.
// Nothing is stored here; answers survive moving between the steps. The layout follows the
// window's width: index tabs beside a 576 panel from 720 up, a chip stepper over a narrower
// panel below.
#pragma once

#include <functional>
#include <string>

#include "app/screens/palette.h"
#include "base/async/task.h"
#include "ui/element.h"

namespace plumo::desk {

struct OnboardingOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  // (trimmed name, stage label, goal label); completes when the owner has finished.
  std::function<async::Task<void>(std::string name, std::string stage, std::string goal)> onComplete{};
};
ui::El onboardingOverlay(OnboardingOverlayProps p);

// The narrow layout's panel width for a window W wide.
double onboardingPanelWidth(double windowWidth);

}  // namespace plumo::desk
