// The live stroke of a layer laid over other content, kept as an image of the stroke so far: a pen
// sample draws only the segments it added onto that image, and the layer paints the image over its
// committed ink. The segments go onto the image opaque and the image is painted at the ink's
// opacity, so translucent ink does not darken where segments meet. A stroke whose earlier points
// changed, or another brush, scale or size, draws the image again from the first point: the image
// is always what drawing the whole stroke at once would give.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/model/stroke_model.h"
#include "canvas/painting/ink_program.h"
#include "canvas/painting/ink_raster.h"
#include "canvas/painting/page_painter.h"

namespace plumo::canvas {

class LiveInk {
 public:
  // Paints `points` in `look`'s brush and scale into `cr` (the layer's coordinates, `width` x
  // `height`). Without an ink program the stroke's outline depends on all its points: it is filled
  // whole, as the page does.
  void paint(cairo_t* cr, double width, double height, const std::vector<app::SP>& points, const PagePainter& look);
  // What painting `points` next changes of what the last paint showed, in the layer's coordinates
  // (empty when left >= right): the segments a sample adds, or when the stroke is drawn again, the
  // old stroke's area and the new one's.
  InkRect damage(double width, double height, const std::vector<app::SP>& points, const PagePainter& look) const;
  // How many times the image was started from the first point, for tests.
  int restarts() const { return restarts_; }

 private:
  struct Look {
    double width = 0, height = 0, scale = 0, ratio = 0, alpha = 0;
    uint32_t color = 0;
    bool operator==(const Look&) const = default;
  };
  struct ContextDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  };
  static Look lookOf(double width, double height, const PagePainter& look, double ratio);
  bool startImage(const Look& look);
  void restart();
  void drawFrom(size_t first, const std::vector<app::SP>& points);

  SurfacePtr image_;
  std::unique_ptr<cairo_t, ContextDeleter> draw_;
  Look look_;
  std::vector<app::SP> drawn_;
  InkRect dirty_;  // what the image holds, in layer coordinates; empty when left >= right
  InkRect shown_;  // what the last paint put on the target, likewise
  int restarts_ = 0;
};

}  // namespace plumo::canvas
