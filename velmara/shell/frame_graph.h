// The rendering performance overlay: the time between the last painted frames as bars along the
// bottom of the screen, 80 pixels high, with the 16.7 ms line. It passes pointers through.
#pragma once

#include "ui/element.h"

namespace plumo::canvas {

ui::El frameGraph();

}  // namespace plumo::canvas
