// A one-line preview of an exam question: its number prefix or lettered options gone, TeX
// delimiters dropped, white space collapsed, at most 120 code units and an ellipsis.
#pragma once

#include <string>
#include <string_view>

namespace plumo::desk {

std::string questionPreview(std::string_view text);

}  // namespace plumo::desk
