// A lesson block's marks: the tint behind it and the bar along its left edge, moving to new colours
// over 220 ms (easing out) when the host marks or unmarks it. The first build shows them at once.
#pragma once

#include "base/async/scheduler.h"
#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::desk {

inline constexpr async::Millis kMarkChange{220};

struct MarkedBlockProps {
  ui::Color tint{};  // the fill behind the block
  ui::Color bar{};   // the 3-wide bar along its left edge
  // Room kept below the block inside the tinted box; the bar stops above it.
  double gapInside = 0;
  ui::El child{};
};
ui::El markedBlock(MarkedBlockProps p);

}  // namespace plumo::desk
