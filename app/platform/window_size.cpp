/*
 * Picks the display with the largest logical area and derives the opening window size from it,
 * with 1280 by 800 as the fallback.
 */
#include "app/platform/window_size.h"

#include <algorithm>

namespace plumo::app {

LogicalSize DisplayInfo::logical() const {
  double r = pixelRatio > 0 ? pixelRatio : 1;
  return {width / r, height / r};
}

std::optional<DisplayInfo> largestDisplay(const std::vector<DisplayInfo>& displays) {
  std::optional<DisplayInfo> best;
  // Below zero, so even a display of zero area is chosen over none.
  double bestArea = -1;
  for (const auto& d : displays) {
    LogicalSize s = d.logical();
    double area = s.width * s.height;
    if (area > bestArea) {  // on equal areas the earlier display wins
      best = d;
      bestArea = area;
    }
  }
  return best;
}

LogicalSize fitToDisplay(LogicalSize d) {
  if (!(d.width > 0) || !(d.height > 0)) return {1280, 800};
  // 1920 by 1080 gives 1536 by 885.6; on 1280 by 800 the caps win, giving 1203.2 by 720.
  return {std::min(std::max(1280.0, 0.8 * d.width), 0.94 * d.width),
          std::min(std::max(800.0, 0.82 * d.height), 0.9 * d.height)};
}

LogicalSize openingWindowSize(const std::vector<DisplayInfo>& displays) {
  auto d = largestDisplay(displays);
  if (!d) return {1280, 800};
  LogicalSize s = d->logical();
  if (s.width >= 800 && s.height >= 600) return fitToDisplay(s);
  return {1280, 800};
}

}  // namespace plumo::app
