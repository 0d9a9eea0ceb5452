// One cold paint of the bench page and one bare-Cairo paint of the same polylines, each in a
// function of its own, for count_paint.sh to count under Callgrind.
#include <cairo.h>

#include "bench/canvas/page_of_ink.h"

namespace {

using namespace plumo;

__attribute__((noinline)) void coldPaint(cairo_t* cr, const app::StrokeList& ink, const canvas::InkProgram* program) {
  canvas::PagePainter p{&ink, nullptr, program, 1280 / canvas::kPageWidth, {}, true};
  p.paint(cr, 1280, 800);
  cairo_surface_flush(cairo_get_target(cr));
}

__attribute__((noinline)) void plainPaint(cairo_t* cr, const app::StrokeList& ink) {
  bench::plainCairoStrokes(cr, ink, 1280 / canvas::kPageWidth);
  cairo_surface_flush(cairo_get_target(cr));
}

}  // namespace

int main() {
  const app::StrokeList ink = bench::pageOfInk();
  auto program = canvas::prepareInkProgram();
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  cairo_t* cr = cairo_create(out);
  for (int round = 0; round < 2; ++round) {
    coldPaint(cr, ink, program.get());
    plainPaint(cr, ink);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(out);
  return 0;
}
