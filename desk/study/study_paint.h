// The study windows' own drawings: the icons the desk set lacks, the progress ring, the dashed
// ring of a declared level and the dotted leader of a chapter row. Each painter takes its size
// and colours and keeps nothing.
#pragma once

#include <string>

#include <cairo.h>

#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::desk {

enum class StudyIcon { minus, plus, check, trendDown, exclamation, history, lock, swap, sparkle, chevronRight };

void paintStudyIcon(cairo_t* cr, StudyIcon icon, double size, ui::Color color);
ui::El studyIcon(StudyIcon icon, double size, ui::Color color);

// A full track in `track` and a clockwise arc from the top over progress × 2π, round caps,
// both stroked `stroke` wide on the radius (size − stroke) / 2.
void paintRing(cairo_t* cr, double size, double stroke, double progress, ui::Color track, ui::Color arc);
// Eight dashes of width 1.2 on the radius width / 2 − 0.6; dash k starts at k × π/4 clockwise
// from the right and spans 0.55 of its slot.
void paintDashedRing(cairo_t* cr, ui::Size size, ui::Color color);
// Dots of radius 0.9 every 6 units from the left, on the vertical middle.
void paintLeader(cairo_t* cr, ui::Size size, ui::Color color);
// The x positions of the leader's dots for a width.
int leaderDotCount(double width);

}  // namespace plumo::desk
