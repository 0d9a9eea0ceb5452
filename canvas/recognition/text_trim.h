// Trimming of reader texts (ASCII white space, as the models emit it).
#pragma once

#include <string>
#include <string_view>

namespace plumo::canvas {

inline std::string trimmed(std::string_view s) {
  const auto ws = " \t\n\r\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

}  // namespace plumo::canvas
