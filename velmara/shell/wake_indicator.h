// The wake-word badge: while the listener runs, a pill "Listening for “Hey Ruvo”" with a pulsing
// microphone, a tooltip of how the detector has fared, and a tap that opens the preferences.
// While it does not run it takes no space.
#pragma once

#include <functional>
#include <string>

#include "tutor/wake/wake_word.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
}

namespace plumo::canvas {

inline constexpr const char* kWakeBadgeText = "Listening for \u201cHey Ruvo\u201d";

// The tooltip's lines joined with "\n".
std::string wakeTooltip(const tutor::WakeStats& stats);

// Reads the state's wakeWord; the palette comes from PlumoTheme::of.
ui::El wakeIndicator(app::AppState& state, std::function<void()> onTap);

}  // namespace plumo::canvas
