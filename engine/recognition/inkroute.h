// Segment router: scores ink against the caller's route classes with a sequence model over windows
// of 32 stroke feature rows.
#pragma once

#include <cstddef>
#include <vector>

namespace plumo::recognition {

inline constexpr size_t kRouteWindow = 32;

// First rows of the windows over `rows` feature rows: every 16 rows, plus one ending at the last
// row when those fall short. Up to 32 rows make one window (read cyclically); none make no window.
std::vector<size_t> routeWindowStarts(size_t rows);

}  // namespace plumo::recognition
