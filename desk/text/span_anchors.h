// Functions that tie ink and marks to spans of displayed text. Positions are UTF-16 code units,
// a range is [start, end); boxes are (left, top, right, bottom) in the paragraph's own coordinates.
// Used by the lesson canvas and, outside lessons, by the exam ink and the mark resolver.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/app_state_flags.h"
#include "app/model/stroke_model.h"
#include "tutor/marks/phrase_range.h"
#include "ui/geometry.h"

namespace plumo::ui {
class Node;
class TextLayout;
}  // namespace plumo::ui

namespace plumo::desk {

using app::rangeOfPhrase;
using app::TextRange;

// UTF-16 back to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8Of(std::u16string_view text);

// A laid-out run of styled text that can report selection boxes and the position at a point.
class LaidOutParagraph {
 public:
  virtual ~LaidOutParagraph() = default;
  // Boxes covering [from, to), from <= to, in the paragraph's coordinates.
  virtual std::vector<app::Rect> selectionBoxes(int from, int to) const = 0;
  // The code unit boundary nearest to p.
  virtual int positionAt(ui::Point p) const = 0;
  virtual std::u16string plainText() const = 0;
};

// A ui::TextLayout seen in UTF-16 positions; the layout must outlive it.
class TextLayoutParagraph : public LaidOutParagraph {
 public:
  TextLayoutParagraph(const ui::TextLayout& layout, std::u16string text) : layout_(&layout), text_(std::move(text)) {}
  std::vector<app::Rect> selectionBoxes(int from, int to) const override;
  int positionAt(ui::Point p) const override;
  std::u16string plainText() const override { return text_; }

 private:
  const ui::TextLayout* layout_;
  std::u16string text_;
};

// The range adjusted to whole words: a word cut by the span stays when more than half of its code
// units lie inside, else drops out; blanks trimmed at both ends.
TextRange snapSpanToWords(std::u16string_view text, int start, int end);

// Smallest and largest x and y; an empty list gives an inverted box callers must not rely on.
app::Rect strokeBounds(const std::vector<app::SP>& points);

// False without a box, for a box at most 1 wide, and for a span under 35 % of a stroke 8 or wider.
bool spanIsPlausible(const std::optional<app::Rect>& box, double strokeWidth);

// The box around the text between a and b (either order); none when the paragraph reports none.
std::optional<app::Rect> selectionBoxUnion(const LaidOutParagraph& paragraph, int a, int b);
// One box per text line, sorted by top; empty boxes skipped.
std::vector<app::Rect> selectionLineBoxes(const LaidOutParagraph& paragraph, int a, int b);

// The first laid-out text paragraph at or under the node, depth first; none when there is none.
struct FoundParagraph {
  const ui::Node* node = nullptr;
  std::unique_ptr<LaidOutParagraph> paragraph;
};
std::optional<FoundParagraph> firstParagraphIn(const ui::Node* node);

}  // namespace plumo::desk
