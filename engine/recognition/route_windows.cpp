/*
 * Cuts a run of rows into windows of kRouteWindow rows, stepping half a window, so that every row
 * is covered.
 */
#include "engine/recognition/inkroute.h"

namespace plumo::recognition {

std::vector<size_t> routeWindowStarts(size_t rows) {
  if (rows == 0) return {};
  if (rows <= kRouteWindow) return {0};
  std::vector<size_t> starts;
  for (size_t s = 0; s + kRouteWindow <= rows; s += kRouteWindow / 2) starts.push_back(s);
  // With a window of 8 and 18 rows, starts 0, 4 and 8 reach row 16, so 10 is added.
  if (starts.back() + kRouteWindow < rows) starts.push_back(rows - kRouteWindow);
  return starts;
}

}  // namespace plumo::recognition
