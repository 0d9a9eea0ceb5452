// The handwriting lab page: the sentence board card, a capture area, and, once strokes are
// captured, their replay under three timing models, the speed profile of the last stroke and its
// statistics. Nothing is stored; the strokes live as long as the page.
#pragma once

#include <cairo.h>

#include "app/screens/palette.h"
#include "experiments/handwriting/handwriting_lab_model.h"
#include "ui/element.h"

namespace plumo::experiments {

struct HandwritingLabProps {
  const app::MockPalette* palette = &app::lightPalette;
};
ui::El handwritingLabPage(HandwritingLabProps p);

// The painters of the page, drawing into the size they are given.
struct InkFit {
  double dx = 0, dy = 0, scale = 1;
};
InkFit fitInk(const std::vector<handwriting::Pt>& points, ui::Size size);
// A stroke as filled ink outline; fewer than two points draw nothing.
void drawInk(cairo_t* cr, const handwriting::Stroke& points, ui::Color colour, InkFit fit, double width = 2.4);
// One replay pane: every record of the timeline as far as the model has written it at t.
void paintReplay(cairo_t* cr, ui::Size size, const handwriting::Timeline& timeline, handwriting::TimingModel model,
                 double t, ui::Color background, ui::Color ink);

}  // namespace plumo::experiments
