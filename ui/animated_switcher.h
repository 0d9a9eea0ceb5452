// A keyed child that slides in when its key changes: the old and the new child are stacked,
// clipped to the switcher, and each moves horizontally between its place and an offset of whole
// switcher widths. The incoming child runs `switchInCurve`, the outgoing one `switchOutCurve`
// backwards; the first child shows without a transition.
#pragma once

#include <functional>

#include "base/async/scheduler.h"
#include "ui/animation.h"
#include "ui/element.h"
#include "ui/layout.h"

namespace plumo::ui {

struct AnimatedSwitcherProps {
  El child{};  // its key says which child this is
  async::Millis duration{300};
  Curve switchInCurve = curves::linear;
  Curve switchOutCurve = curves::linear;
  Alignment alignment = Alignment::center();
  // Where a child starts (incoming) or ends (outgoing), in switcher widths; asked on every
  // build with whether the child is the current one. Default: in from the right, out to the left.
  std::function<double(bool current)> slideFrom{};
};
El animatedSwitcher(AnimatedSwitcherProps p);

}  // namespace plumo::ui
