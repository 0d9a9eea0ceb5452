// The whiteboard lab screen: capture bar, recordings, the replayed board with its issues
// outlined, the transport slider and the issue list. A thin view over WhiteboardLabModel; it
// follows the hub's lab recording (the recording line, "Finish & save").
#pragma once

#include <memory>

#include "app/screens/palette.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
}

namespace plumo::lab {

inline constexpr ui::Color kErrorColour = 0xFFD5573B;
inline constexpr ui::Color kWarningColour = 0xFFC79A3B;

ui::El whiteboardLab(const app::MockPalette* palette, app::AppState* state);

}  // namespace plumo::lab
