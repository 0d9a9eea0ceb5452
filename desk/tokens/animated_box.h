// The desk's change of look: the element layer's animated box over 140 ms unless told otherwise.
#pragma once

#include "base/async/scheduler.h"
#include "ui/animated_box.h"
#include "ui/layout.h"

namespace plumo::desk {

inline constexpr async::Millis kLookChange{140};

inline ui::El animatedBox(ui::BoxProps p, async::Millis duration = kLookChange) {
  return ui::animatedBox(std::move(p), duration);
}

}  // namespace plumo::desk
