/*
 * Searches a text for a phrase in three passes, each looser than the one before, and stops at the
 * first hit. The later passes search altered copies, so each needs a way back to the original:
 * lower-casing keeps positions equal, while collapsing blanks records them in a map. UTF-8 input
 * has to go through the conversion here first.
 */
#include "tutor/marks/phrase_range.h"

#include <glib.h>

#include <memory>
#include <vector>

namespace plumo::app {
namespace {

bool isSpace16(char16_t c) {
  switch (c) {
    case u' ': case u'\t': case u'\n': case u'\v': case u'\f': case u'\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// One code unit for one code unit, so positions in the lowered text are positions in the text.
char16_t lower16(char16_t c) {
  // A surrogate is half a character and has no case of its own, so letters beyond 0xFFFF match
  // only in the same case.
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  gunichar l = g_unichar_tolower(c);
  return l <= 0xFFFF ? static_cast<char16_t>(l) : c;
}

std::u16string lowered(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = lower16(c);
  return out;
}

std::optional<TextRange> found(size_t at, size_t length) {
  if (at == std::u16string_view::npos) return std::nullopt;
  return TextRange{static_cast<int>(at), static_cast<int>(at + length)};
}

}  // namespace

std::u16string utf16(std::string_view utf8) {
  glong written = 0;
  std::unique_ptr<gunichar2, decltype(&g_free)> units(
      g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &written, nullptr), g_free);
  // The result is the same as for an empty input, which rangeOfPhrase answers with none.
  if (!units) return {};  // not UTF-8
  return std::u16string(reinterpret_cast<const char16_t*>(units.get()), static_cast<size_t>(written));
}

std::u16string_view trimmed16(std::u16string_view s) {
  size_t first = 0, last = s.size();
  while (first < last && isSpace16(s[first])) ++first;
  while (last > first && isSpace16(s[last - 1])) --last;
  return s.substr(first, last - first);
}

std::optional<TextRange> rangeOfPhrase(std::u16string_view text, std::u16string_view phrase) {
  phrase = trimmed16(phrase);
  if (phrase.empty() || text.empty()) return std::nullopt;
  if (auto exact = found(text.find(phrase), phrase.size())) return exact;
  std::u16string lowText = lowered(text), lowPhrase = lowered(phrase);
  if (auto folded = found(lowText.find(lowPhrase), lowPhrase.size())) return folded;

  // Blank runs read as one blank; map[i] is the text position of normalised unit i.
  std::u16string norm;
  std::vector<int> map;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!isSpace16(text[i])) {
      norm.push_back(lowText[i]);
      map.push_back(static_cast<int>(i));
    } else if (i == 0 || !isSpace16(text[i - 1])) {
      // Only the first blank of a run is kept, so norm and map grow in step.
      norm.push_back(u' ');
      map.push_back(static_cast<int>(i));
    }
  }
  std::u16string normPhrase;
  for (size_t i = 0; i < lowPhrase.size(); ++i) {
    if (!isSpace16(lowPhrase[i])) {
      normPhrase.push_back(lowPhrase[i]);
    } else if (i == 0 || !isSpace16(lowPhrase[i - 1])) {
      normPhrase.push_back(u' ');
    }
  }
  size_t at = norm.find(normPhrase);
  if (at == std::u16string::npos || at + normPhrase.size() > map.size()) return std::nullopt;
  // The trimmed phrase ends in a non-blank, so one past its mapped position is the end. Text "a
  // b" gives norm "a b" and map 0, 1, 3; phrase "a b" then yields [0, 4).
  return TextRange{map[at], map[at + normPhrase.size() - 1] + 1};
}

}  // namespace plumo::app
