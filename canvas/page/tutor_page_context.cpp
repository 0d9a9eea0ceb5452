#include "canvas/page/tutor_page_context.h"

#include <algorithm>

namespace plumo::canvas {

std::optional<std::string> rowIdFor(const bridge::RecognitionDto& row, int pageIndex) {
  if (row.strokeIds.empty()) return std::nullopt;
  int32_t smallest = *std::min_element(row.strokeIds.begin(), row.strokeIds.end());
  return "p" + std::to_string(pageIndex) + "r" + std::to_string(smallest);
}

}  // namespace plumo::canvas
