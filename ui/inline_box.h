// An element-sized box inside a paragraph: the paragraph holds one U+FFFC for it, shaped to the
// box's size, and paints the box where Pango places that character. Formulas in lesson text use it.
#pragma once

#include <functional>
#include <memory>

#include <cairo.h>
#include <pango/pango.h>

#include "ui/geometry.h"

namespace plumo::ui {

struct InlineBox {
  enum class Align { baseline, middle };
  Size size{};
  double baseline = 0;  // from the box's top; `baseline` alignment puts it on the line's baseline
  Align align = Align::baseline;
  // Paints with the box's top-left at the origin.
  std::function<void(cairo_t*)> paint{};
};

// The character a paragraph holds for an inline box (UTF-8).
inline constexpr const char* kObjectReplacement = "\xEF\xBF\xBC";

// Shapes bytes [start, end) of a paragraph (its U+FFFC) as the box; `fontSize` places a middle-
// aligned box on the text's centre line.
void addInlineBoxAttr(PangoAttrList* attrs, std::shared_ptr<const InlineBox> box, size_t start, size_t end,
                      double fontSize);

}  // namespace plumo::ui
