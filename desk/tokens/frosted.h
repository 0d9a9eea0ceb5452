// The glass pane's two soft effects, computed at a reduced scale: a blur this wide keeps no detail
// finer than the reduction, so a quarter or an eighth of the pixels give the same picture at a
// small part of the cost. The drop shadow of a size is blurred once and kept.
#pragma once

#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::desk {

// Under its child: a Gaussian blur (sigma in logical pixels) of what was painted beneath its
// rectangle, clipped to the rounded rectangle.
ui::El frostedBackdrop(double sigma, double radius, ui::El child);

// Fills its box with the blurred shadow of a rounded rectangle the box's size, moved by `offset`.
ui::El cachedShadow(ui::Color color, ui::Point offset, double sigma, double radius);

}  // namespace plumo::desk
