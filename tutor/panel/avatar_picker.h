// The avatar chooser for the preferences: one round tile per avatar of the hub's catalogue, the
// chosen one ringed in the accent colour. A tap chooses that avatar (and with it the tutor's
// voice) through AppState::setAvatar. Shows nothing while the catalogue is empty.
//
//   desk preferences:  column({..., tutor::avatarPicker(state, palette), ...})
//
// The picker keeps its own atlas cache of 12 for as long as it is shown, and follows the hub's
// notifications, so a choice made elsewhere moves the ring too.
#pragma once

#include "app/screens/palette.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
}

namespace plumo::tutor {

ui::El avatarPicker(app::AppState& state, const app::MockPalette& palette);

// The tile grid's key, for finding it in tests and layouts.
inline constexpr const char* kAvatarPickerGridKey = "avatar-picker-grid";

}  // namespace plumo::tutor
