// A lesson page without a window: blocks at given boxes, each with a real laid-out paragraph.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desk/lesson/lesson_geometry.h"
#include "tutor/marks/phrase_range.h"
#include "ui/text.h"

namespace plumo::desk::test {

class ParagraphPage : public LessonLayoutSource {
 public:
  struct Block {
    std::string id;
    ui::Rect box;  // relative to the page root
    std::shared_ptr<ui::TextLayout> layout;
    std::string text;
  };

  double w = kPageUnits;
  double scroll = 0;
  std::vector<Block> blocks;

  // A paragraph of `text` in 20 px type, wrapped at maxWidth, with its block at (x, y).
  void add(std::string id, double x, double y, std::string text, double maxWidth = 700) {
    ui::TextProps p{.text = text, .style = {.family = "DejaVu Sans", .size = 20}};
    auto layout = std::make_shared<ui::TextLayout>(p, maxWidth);
    ui::Size s = layout->size();
    blocks.push_back({std::move(id), {x, y, s.width, s.height}, std::move(layout), std::move(text)});
  }
  Block& block(const std::string& id) {
    for (auto& b : blocks)
      if (b.id == id) return b;
    throw std::out_of_range(id);
  }

  double width() const override { return w; }
  double scrollOffset() const override { return scroll; }
  std::vector<std::string> blockIds() const override {
    std::vector<std::string> ids;
    for (const auto& b : blocks) ids.push_back(b.id);
    return ids;
  }
  std::optional<ui::Rect> blockInRoot(const std::string& id) const override {
    for (const auto& b : blocks)
      if (b.id == id) return b.box;
    return std::nullopt;
  }
  std::optional<ParagraphAt> paragraphOf(const std::string& id) const override {
    for (const auto& b : blocks)
      if (b.id == id)
        return ParagraphAt{std::make_shared<TextLayoutParagraph>(*b.layout, app::utf16(b.text)), {b.box.x, b.box.y}};
    return std::nullopt;
  }
};

}  // namespace plumo::desk::test
