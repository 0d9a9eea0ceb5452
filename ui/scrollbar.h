// A scroll bar laid over a scroll view (fill it into the same stack, above the view): a thumb at
// the trailing edge sized to the share of the content in view and placed by the controller's
// offset. Dragging the thumb scrolls in step with it; a press on the track beside the thumb
// moves a page towards the press. With nothing to scroll it shows nothing and takes no pointer.
#pragma once

#include <memory>

#include "ui/geometry.h"
#include "ui/scroll.h"

namespace plumo::ui {

struct ScrollbarProps {
  std::shared_ptr<ScrollController> controller{};
  double thickness = 6;    // the thumb's width
  double margin = 3;       // between the thumb and the edge
  double minThumb = 36;    // the thumb is never shorter
  double reach = 14;       // the strip along the edge that takes the pointer
  Color color = 0x73000000;
};
El scrollbar(ScrollbarProps p);

// Where the thumb lies along a track `track` long, for a view `viewport` long over content that
// scrolls `maxOffset` further, at `offset`: its start and length.
struct ThumbSpan {
  double start = 0, length = 0;
};
ThumbSpan thumbSpan(double track, double viewport, double maxOffset, double offset, double minThumb);

}  // namespace plumo::ui
