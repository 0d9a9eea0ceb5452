// A box whose fill, border colour and border width move from what it showed to its new ones over
// a duration, so a selection or a grade changes look smoothly instead of jumping. The first build
// shows its look at once.
#pragma once

#include "base/async/scheduler.h"
#include "ui/element.h"
#include "ui/layout.h"

namespace plumo::ui {

El animatedBox(BoxProps p, async::Millis duration);

}  // namespace plumo::ui
