// Where a phrase lies in a text. Positions are UTF-16 code units, a range is [start, end).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plumo::app {

struct TextRange {
  int start = 0;
  int end = 0;
  bool operator==(const TextRange&) const = default;
};

// The trimmed phrase's first exact occurrence, else its first case-insensitive one, else the first
// one with every run of white space read as one blank; none when the phrase or the text is empty.
std::optional<TextRange> rangeOfPhrase(std::u16string_view text, std::u16string_view phrase);

std::u16string utf16(std::string_view utf8);
// Without leading and trailing white space.
std::u16string_view trimmed16(std::u16string_view s);

}  // namespace plumo::app
