// The pill that switches between the full app and the chat mode.
#pragma once

#include <functional>

#include "app/platform/app_mode.h"
#include "app/screens/palette.h"
#include "ui/element.h"

namespace plumo::app {

struct ModeSwitchProps {
  MockPalette palette = lightPalette;
  AppMode mode = AppMode::app;
  // Called with the other mode when its segment is tapped; never for the current one.
  std::function<void(AppMode)> onChanged{};
};

// Segments "App" and "Chat"; the current one is filled with the accent, and announced as a
// selected button ("button selected" in the semantic tree).
ui::El modeSwitch(ModeSwitchProps p);

}  // namespace plumo::app
