// The lesson Markdown dialect read into blocks: headings, gaps, rules, fenced code, display
// formulas, video cards, images, one-line quotes, lists and paragraphs. Lines are trimmed before
// they are tested, except inside a code fence.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plumo::desk {

enum class MdKind { heading, gap, rule, code, math, video, image, quote, list, paragraph };

struct MdListItem {
  std::string marker;  // "•" or "1.", "2.", … counting numbered items only
  std::string text;
  bool operator==(const MdListItem&) const = default;
};

struct MdBlock {
  MdKind kind = MdKind::paragraph;
  int level = 0;         // headings: 1…4
  std::string text;      // heading, quote, paragraph, code, TeX, video title, image alt
  std::string url;       // video and image
  std::vector<MdListItem> items;
  double gapAfter = 0;   // the gap a gap block stands for, or the space after the block
};

std::vector<MdBlock> parseLessonMarkdown(std::string_view markdown);

}  // namespace plumo::desk
