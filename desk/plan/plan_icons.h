// The plan panels' own line icons (the desk's and the study windows' sets lack these), drawn in a
// size × size box in one colour; the rest come from the study set (StudyIcon).
#pragma once

#include <cairo.h>

#include "ui/element.h"

namespace plumo::desk {

enum class PlanIcon {
  replay, book, speak, pencil, clipboard, checkCircle, circle, chevronLeft, chevronDown, eventNote,
  calendar, insights, assignment, lightbulb, play, star, flag, shield, close, bell, arrowRight,
};

void paintPlanIcon(cairo_t* cr, PlanIcon icon, double size, ui::Color color);
ui::El planIcon(PlanIcon icon, double size, ui::Color color);

}  // namespace plumo::desk
