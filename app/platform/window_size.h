// The window's opening size in logical pixels, fitted to the largest display.
#pragma once

#include <optional>
#include <vector>

namespace plumo::app {

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct DisplayInfo {
  double width = 0;  // physical pixels
  double height = 0;
  double pixelRatio = 1;  // not greater than 0 counts as 1
  LogicalSize logical() const;
};

std::optional<DisplayInfo> largestDisplay(const std::vector<DisplayInfo>& displays);
LogicalSize fitToDisplay(LogicalSize display);
LogicalSize openingWindowSize(const std::vector<DisplayInfo>& displays);

}  // namespace plumo::app
