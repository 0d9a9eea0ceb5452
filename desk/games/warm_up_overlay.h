// The game window's content: the selected warm-up's game filling the space, keyed by the
// warm-up so a switch starts a fresh game, over a row of pills to switch between warm-ups.
#pragma once

#include <optional>

#include "app/screens/palette.h"
#include "desk/games/warm_ups.h"
#include "ui/element.h"

namespace plumo::desk {

struct WarmUpOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  std::optional<WarmUp> initial{};  // none: the warm-up of the day
};
ui::El warmUpOverlay(WarmUpOverlayProps p);

}  // namespace plumo::desk
