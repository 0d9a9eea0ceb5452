// The app mode: the full app (canvas and desk) or the conversation-first chat mode, stored in the
// preferences under "app_mode" as "app" or "chat".
#pragma once

#include <optional>

#include "app/platform/window_size.h"

namespace plumo::app {

enum class AppMode { app, chat };

// The stored mode; none when nothing is stored or the text is anything but "app" or "chat".
std::optional<AppMode> loadAppMode();
void saveAppMode(AppMode mode);
// Chat on a screen whose shorter side is under 600 logical pixels; app otherwise, also for an
// undefined (empty or unbounded) size.
AppMode defaultModeFor(LogicalSize screen);

}  // namespace plumo::app
