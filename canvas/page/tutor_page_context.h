// What the tutor is told about a page's recognised rows, and the ids by which its marks name them.
#pragma once

#include <optional>
#include <string>

#include "engine/bridge/records.h"

namespace plumo::canvas {

// "p" + page index + "r" + the row's smallest stroke id; none for a row without stroke ids.
std::optional<std::string> rowIdFor(const bridge::RecognitionDto& row, int pageIndex);

}  // namespace plumo::canvas
