// A box whose fill, border colour and border width move to each new look over a short run on
// the root's scheduler, so a selection or highlight changes without a jump.
#pragma once

#include "base/async/scheduler.h"
#include "ui/layout.h"

namespace plumo::desk {

inline constexpr async::Millis kLookChange{140};

// Like ui::box, except that a change of decoration colours or border width is animated.
ui::El animatedBox(ui::BoxProps p, async::Millis duration = kLookChange);

}  // namespace plumo::desk
