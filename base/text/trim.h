// Trimming of texts at their ends: ASCII white space (space, tab, the line breaks, form feed and
// vertical tab), as typed, pasted or sent by a service.
#pragma once

#include <string>
#include <string_view>

namespace plumo {

inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

inline std::string_view trimmedView(std::string_view s) {
  const size_t first = s.find_first_not_of(kAsciiSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kAsciiSpace) - first + 1);
}

inline std::string trimmed(std::string_view s) { return std::string(trimmedView(s)); }

// Without the white space at its end only: an indentation stays.
inline std::string_view trimmedEndView(std::string_view s) {
  const size_t last = s.find_last_not_of(kAsciiSpace);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

}  // namespace plumo
