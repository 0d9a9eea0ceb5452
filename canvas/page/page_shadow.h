// The soft shadow under each page of the column (colour 0x1A213148, offset 0 by 3, blur radius 6,
// spread -2), painted with gradients rather than a blurred image so that it costs the same at
// every zoom and needs no cache.
#pragma once

#include <cairo.h>

#include "ui/geometry.h"

namespace plumo::canvas {

// Paints the shadow of a page whose rectangle is `page`, in the same coordinates, before the page:
// what lies well inside the page is left out, the page covers it.
void paintPageShadow(cairo_t* cr, const ui::Rect& page);

}  // namespace plumo::canvas
