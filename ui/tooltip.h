// A tooltip: hovering the child for a moment shows `message` in an overlay under it.
#pragma once

#include <string>

#include "base/async/scheduler.h"
#include "ui/element.h"

namespace plumo::ui {

constexpr async::Millis kTooltipDelay{500};

El tooltip(std::string message, El child, async::Millis delay = kTooltipDelay);

}  // namespace plumo::ui
