// A window that draws a root's frames as the GTK host does: the whole view when a whole frame was
// asked for, else only the areas asked for (rounded out to whole pixels), over what it showed
// before. Tests compare it with a full render to see that area frames leave nothing stale.
#pragma once

#include <cmath>
#include <vector>

#include "ui/root.h"
#include "ui/surface.h"

namespace plumo::ui::test {

class AreaFrames {
 public:
  explicit AreaFrames(UiRoot& root)
      : root_(root),
        window_(static_cast<int>(root.viewSize().width), static_cast<int>(root.viewSize().height)) {
    root.onFrameRequested = [this] { whole_ = true; };
    root.onAreaRequested = [this](Rect r) { areas_.push_back(r); };
    whole_ = true;
    frame();
  }
  ~AreaFrames() {
    root_.onFrameRequested = nullptr;
    root_.onAreaRequested = nullptr;
  }

  // Draws what was asked for since the last frame.
  void frame() {
    if (!whole_ && areas_.empty()) return;
    CairoContext c(window_.get());
    cairo_t* cr = c.get();
    if (!whole_) {
      for (const Rect& r : areas_) {
        const double x0 = std::floor(r.x), y0 = std::floor(r.y);
        cairo_rectangle(cr, x0, y0, std::ceil(r.right()) - x0, std::ceil(r.bottom()) - y0);
        areaPixels += (std::ceil(r.right()) - x0) * (std::ceil(r.bottom()) - y0);
      }
      cairo_clip(cr);
      ++areaFrames;
    } else {
      ++wholeFrames;
    }
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    root_.paint(cr);
    whole_ = false;
    areas_.clear();
  }

  // Pixels where the window differs from `full`.
  int differences(const ImageSurface& full) const {
    int n = 0;
    for (int y = 0; y < window_.height(); ++y)
      for (int x = 0; x < window_.width(); ++x) n += window_.pixel(x, y) != full.pixel(x, y);
    return n;
  }
  const ImageSurface& window() const { return window_; }

  int wholeFrames = 0, areaFrames = 0;
  double areaPixels = 0;  // summed over the area frames

 private:
  UiRoot& root_;
  ImageSurface window_;
  bool whole_ = false;
  std::vector<Rect> areas_;
};

}  // namespace plumo::ui::test
