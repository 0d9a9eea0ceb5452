// Headless comparison of a Cairo image with a committed reference PNG.
// PLUMO_UPDATE_GOLDEN=1 rewrites the reference instead of comparing.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace plumo::canvas::testing {

// Empty string when the image matches within `tolerance` per channel; else what differs.
std::string compareWithGolden(cairo_surface_t* image, const std::string& name, int tolerance = 3);
// Straight ARGB of one pixel of an ARGB32 image.
uint32_t pixelAt(cairo_surface_t* image, int x, int y);

}  // namespace plumo::canvas::testing
