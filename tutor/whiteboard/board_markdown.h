// Board text's inline marks: **bold** or __bold__, *italic* or _italic_, `code`. The marked text
// starts and ends with a non-blank and the marks touch no letter or digit outside, so snake_case
// and 2*3*4 stay as they are. Marks nested deeper than three levels stay visible.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plumo::tutor {

struct BoardTextSpan {
  std::string text{};
  int weight = 400;  // 100..900
  bool italic = false;
  bool operator==(const BoardTextSpan&) const = default;
};

// Whether the text holds a mark anywhere (false for text that is not UTF-8).
bool hasBoardMarkdown(std::string_view text);
// The spans, marks removed, starting from the base weight and slant; joined they give the text
// without its marks.
std::vector<BoardTextSpan> boardMarkdownSpans(std::string_view text, int weight = 400, bool italic = false);

}  // namespace plumo::tutor
