// The handwriting lab page: the sentence board card, a capture area, and, once strokes are
// captured, their replay under three timing models, the speed profile of the last stroke and its
// statistics. Nothing is stored; the strokes live as long as the page.
#pragma once

#include <cairo.h>

#include <memory>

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

// One replay pane that keeps the strokes it has finished in an image of its own: a frame draws
// the image, then only the strokes still being written. Its output is paintReplay's.
class ReplayPane {
 public:
  void paint(cairo_t* cr, ui::Size size, const handwriting::Timeline& timeline, handwriting::TimingModel model,
             double t, ui::Color background, ui::Color ink);

 private:
  struct Key {
    double width = 0, height = 0, scale = 0;
    handwriting::TimingModel model{};
    uint32_t background = 0, ink = 0;
    uint64_t strokes = 0;  // a digest of the timeline's records
    bool operator==(const Key&) const = default;
  };
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> image_{nullptr, cairo_surface_destroy};
  std::optional<Key> key_;
  size_t done_ = 0;  // records drawn into the image, from the first
};

}  // namespace plumo::experiments
