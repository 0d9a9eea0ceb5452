// The committed ink of a layer laid over other content (a question's text, a lesson's page) as one
// image of only the area the ink covers, so that a pen sample draws that image and the live stroke
// rather than every stroke again. The image belongs to a key that the owner derives from whatever
// moves the ink (its strokes, its size, where the content beneath lies); another key draws it
// again. The live stroke is never in the image.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/model/stroke_model.h"
#include "canvas/painting/ink_raster.h"
#include "canvas/painting/page_painter.h"

namespace plumo::canvas {

class InkPatch {
 public:
  using Strokes = std::function<app::StrokeList()>;

  // Paints the committed ink into `cr` (the layer's coordinates, `width` x `height`): from the
  // image when it was drawn for `key`, else `strokes()` (called only then) drawn with `look`'s
  // scale and ink program into a new image first, at the target's device scale.
  void paint(cairo_t* cr, double width, double height, const std::vector<double>& key, const Strokes& strokes,
             const PagePainter& look);
  void clear();
  // How many times the image was drawn, for tests.
  int draws() const { return draws_; }

 private:
  std::vector<double> key_;
  bool drawn_ = false;
  SurfacePtr image_;
  double left_ = 0, top_ = 0;
  int draws_ = 0;
};

}  // namespace plumo::canvas
