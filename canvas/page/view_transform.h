// The view transform of the page column: one observable matrix from content coordinates (the
// column before panning and zooming) to the page viewport, and the moves made on it: wheel
// scrolling within the column, and the pan-and-zoom viewer's drags and pinches within its
// boundary. Vertical translation (ty) 0 shows the first page's top at the viewport's top.
#pragma once

#include <functional>
#include <optional>

#include "base/listeners.h"
#include "ui/geometry.h"

namespace plumo::canvas {

class ViewTransform {
 public:
  const ui::Matrix& value() const { return value_; }
  // Replaces the matrix and tells every listener.
  void set(const ui::Matrix& m);
  int addListener(std::function<void()> fn) { return listeners_.add(std::move(fn)); }
  void removeListener(int id) { listeners_.remove(id); }

 private:
  ui::Matrix value_;
  Listeners listeners_;
};

// The largest scale on an axis; 1 when it is not greater than 0.
double zoomOf(const ui::Matrix& m);
inline double tyOf(const ui::Matrix& m) { return m.m.y0; }
inline ui::Matrix withTy(ui::Matrix m, double ty) {
  m.m.y0 = ty;
  return m;
}
// A viewport point in content coordinates; none when the matrix cannot be inverted.
std::optional<ui::Point> toContent(const ui::Matrix& m, ui::Point viewport);

// The page under the vertical middle of the viewport (a point in a gap counts for the page above).
int visiblePageAt(int n, double pitch, double ty, double viewHeight, double zoom);

struct ColumnMetrics {
  double pageHeight = 0;
  double pageGap = 0;
  double viewHeight = 0;
  int pages = 0;
};
// The matrix moved by dy viewport pixels, whatever the zoom, with the column kept within the
// viewport vertically (a column shorter than the viewport stays at the top).
ui::Matrix scrolledBy(const ui::Matrix& m, double dy, const ColumnMetrics& c);

// The pan-and-zoom viewer's limits: scale in [0.5, 4]; the viewport may leave the content by the
// margins but no further.
struct ViewerBounds {
  ui::Size content;
  ui::Size viewport;
  double marginX = 0, marginY = 0;
  static constexpr double kMinScale = 0.5, kMaxScale = 4;
};
// A drag of `delta` viewport pixels.
ui::Matrix viewerPanned(const ui::Matrix& m, ui::Point delta, const ViewerBounds& b);
// A pinch: the total scale multiplied by `factor` (clamped) about the viewport point `focal`.
ui::Matrix viewerScaled(const ui::Matrix& m, double factor, ui::Point focal, const ViewerBounds& b);

}  // namespace plumo::canvas
