// The line icons of the papers, check, pad and chooser screens that the desk's set lacks.
#pragma once

#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::desk {

enum class PaperIcon { play, history, chevron, timer, timerOff, sparkle, question, clock, trash, factCheck, timeLapse,
                       minus, help, arrowDown, pencil, eraser, bin };

ui::El paperIcon(PaperIcon icon, double size, ui::Color color);

}  // namespace plumo::desk
