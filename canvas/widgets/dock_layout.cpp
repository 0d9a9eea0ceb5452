/*
 * Works out where the toolkit and the tutor's column float, and tracks how far the dock is
 * revealed. A drag moves the value through set, which clamps it; settleTarget then picks an end
 * and slideMs scales the time to the distance left.
 */
#include "canvas/widgets/dock_layout.h"

#include <algorithm>
#include <cmath>

namespace plumo::canvas {

DockLayout DockLayout::resolve(bool panelOpen, bool boardOnSide, bool practice, double width, double panelWidth) {
  DockLayout d;
  d.ruvoOnLeft = boardOnSide && !practice;
  if (practice && boardOnSide) return {false, true, false};
  // At width 800 with a panel of 520, 256 remains, so the toolkit is raised.
  const bool cramped = std::isfinite(width) && width - panelWidth - 24 < 260;
  d.toolkitRaised = panelOpen && (boardOnSide || cramped);
  if (d.toolkitRaised) {
    d.toolkitOnLeft = d.ruvoOnLeft;
  } else if (panelOpen) {
    d.toolkitOnLeft = !d.ruvoOnLeft;
  } else {
    d.toolkitOnLeft = boardOnSide;
  }
  return d;
}

double ruvoPanelWidth(double inset, double screenWidth) {
  return std::clamp((inset > 0 ? inset : screenWidth) - 190, 150.0, 380.0) + 190;
}

double ruvoColumnWidth(double inset, double screenWidth) {
  return std::clamp((inset > 0 ? inset : screenWidth) - 72, 200.0, 360.0);
}

double toolkitLift(bool raised, double panelHeight) { return raised ? std::max(panelHeight + 12, 138.0) : 30; }

bool isSmallTouchScreen(double shortestSide, bool touchPlatform) { return touchPlatform && shortestSide < 600; }

void SlideAwayReveal::set(double v) { value_ = std::clamp(v, 0.0, 1.0); }

// Dragging down hides: 30 over a travel of 120 takes off 0.25.
void SlideAwayReveal::drag(double dy) { set(value_ - dy / travel()); }

double SlideAwayReveal::settleTarget(double v) const {
  // A fast fling decides by direction alone, wherever the dock stands.
  if (std::abs(v) > kFlingSpeed) return v > 0 ? 0 : 1;
  return value_ >= 0.5 ? 1 : 0;
}

double SlideAwayReveal::slideMs(double target) const { return kFullSlideMs * std::abs(target - value_); }

}  // namespace plumo::canvas
