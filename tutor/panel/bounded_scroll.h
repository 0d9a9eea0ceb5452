// A column that is as tall as its content up to a limit and scrolls its content (wheel, drag)
// beyond it; optionally its bottom fades out. The bubbles of the tutor panel use it.
#pragma once

#include "ui/element.h"

namespace plumo::tutor {

struct BoundedScrollProps {
  double maxHeight = 0;
  // Content fully visible down to this fraction of the height, transparent at the bottom edge;
  // 1: no fade.
  double fadeFrom = 1;
  ui::El child{};
};
ui::El boundedScroll(BoundedScrollProps p);

}  // namespace plumo::tutor
