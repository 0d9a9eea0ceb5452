// The canvas page's side of zoom writing: the slice the window opens on, the mappings between the
// writing page and the screen, keeping the slice in view above the window, and the locator box
// that marks the slice on the page and moves it by drag or tap.
#pragma once

#include <functional>
#include <optional>

#include "app/model/stroke_model.h"
#include "canvas/zoom/zoom_slice.h"
#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::canvas {

// The line just below the page's lowest ink (the top line on an empty page).
ZoomSlice openingSlice(const app::StrokeList& strokes);

// The size of the window's pane: the screen less the side safe margins, 150 high.
ui::Size zoomPanel(ui::Size screen, double leftSafe = 0, double rightSafe = 0);

// Page units of the writing page <-> screen, through the view transform M.
struct ZoomMapping {
  int page = 0;
  double pageHeight = 0;  // H at zoom 1
  double pageGap = 0;     // G
  double scale = 1;       // s: screen pixels per page unit at zoom 1
  double viewTop = 0;     // T
  ui::Matrix transform;   // M

  ui::Point toView(ui::Point page) const;
  std::optional<ui::Point> toPage(ui::Point screen) const;
  double viewY(double pageY) const;
  // Screen pixels per page unit at the current zoom.
  double pixelsPerUnit() const;
};

// How far the page view scrolls up (positive) or down to keep the slice between 12 pixels below
// the view's top and 12 above the window; 0 when it already is (or within half a pixel).
double zoomRevealShift(const ZoomMapping& map, const ZoomSlice& slice, double zoomTop);

// A locator drag: page-unit movement accumulated from the slice it started on, so a slow
// vertical drag still moves line by line.
class ZoomLocatorDrag {
 public:
  void start(const ZoomSlice& slice) {
    origin_ = ui::Point{slice.x, slice.y};
    delta_ = {};
  }
  // None when no drag runs or k is not above 0.
  std::optional<ZoomSlice> update(ui::Point movement, double k, ui::Size panel);
  void end() { origin_.reset(); }
  bool active() const { return origin_.has_value(); }

 private:
  std::optional<ui::Point> origin_;
  ui::Point delta_{};
};

struct ZoomLocatorInputs {
  ui::Rect box;  // screen rectangle of the slice
  bool dragging = false;
  std::function<void(ui::Point screen)> onTap{};
  std::function<void()> onDragStart{}, onDragEnd{};
  std::function<void(ui::Point movement)> onDragUpdate{};
};
// The layer over the whole screen: a tap catcher that lets every pointer through, and the box.
ui::El zoomLocator(ZoomLocatorInputs in);

}  // namespace plumo::canvas
