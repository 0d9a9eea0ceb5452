// The four-colour "G" mark of the Google button, painted into a square of the given side.
#pragma once

#include <cairo.h>

namespace plumo::app {

void paintGoogleG(cairo_t* cr, double side);

}  // namespace plumo::app
