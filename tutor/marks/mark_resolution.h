// Where a tutor mark goes on a recognised row: across exactly the words its phrase covers when the
// phrase is found among them, across the whole row otherwise.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/model/app_state_flags.h"
#include "engine/bridge/records.h"

namespace plumo::app {

// Page units; none for a row without width or height.
std::optional<Rect> rectForMark(const bridge::RecognitionDto& row, std::string_view phrase);

// The boxes of the row's words that the (trimmed) phrase touches; empty when it is not found.
std::vector<Rect> wordsCovering(const bridge::RecognitionDto& row, std::u16string_view phrase);

}  // namespace plumo::app
