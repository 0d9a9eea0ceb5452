/*
 * Finds the rectangle on a recognized row that a marked phrase covers. rectForMark has
 * wordsCovering match the phrase against the row's joined words, then narrows the row to them, or
 * keeps the whole row when nothing matches.
 */
#include "tutor/marks/mark_resolution.h"

#include <algorithm>

#include "tutor/marks/phrase_range.h"

namespace plumo::app {

std::vector<Rect> wordsCovering(const bridge::RecognitionDto& row, std::u16string_view phrase) {
  std::vector<std::u16string> words;
  std::u16string joined;
  for (const auto& word : row.words) {
    if (!words.empty()) joined.push_back(u' ');
    words.push_back(utf16(word.text));
    joined += words.back();
  }
  std::optional<TextRange> range = rangeOfPhrase(joined, phrase);
  if (!range || range->start >= range->end) return {};
  std::vector<Rect> out;
  int offset = 0;
  for (size_t i = 0; i < words.size() && offset <= range->end; ++i) {
    int end = offset + static_cast<int>(words[i].size());
    // Keeps words that overlap the half-open range: in "the red fox" the range 4 to 7 takes "red"
    // alone, as "the" ends at 3 and "fox" starts at 8.
    if (offset < range->end && end > range->start) {
      const auto& box = row.words[i];
      out.push_back({box.x, box.y, double(box.x) + box.width, double(box.y) + box.height});
    }
    // Skips the space put between words above.
    offset = end + 1;
  }
  return out;
}

std::optional<Rect> rectForMark(const bridge::RecognitionDto& row, std::string_view phrase) {
  if (!(row.width > 0) || !(row.height > 0)) return std::nullopt;  // NaN too
  const Rect whole{row.x, row.y, double(row.x) + row.width, double(row.y) + row.height};
  std::u16string wanted(trimmed16(utf16(phrase)));
  if (wanted.empty() || row.words.empty()) return whole;
  std::vector<Rect> covering = wordsCovering(row, wanted);
  if (covering.empty()) return whole;
  // Top and bottom stay those of the row; the words set just the sides.
  Rect out = whole;
  out.left = std::min_element(covering.begin(), covering.end(), [](auto& a, auto& b) { return a.left < b.left; })->left;
  out.right =
      std::max_element(covering.begin(), covering.end(), [](auto& a, auto& b) { return a.right < b.right; })->right;
  return out;
}

}  // namespace plumo::app
