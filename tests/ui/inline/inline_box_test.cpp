/*
 * Checks how boxes embedded in text take part in a paragraph, and how UTF-16 offsets map to byte
 * offsets and back. Each TextLayout gets a width of 1000, ample for these short texts to stay on
 * one line. Box widths are measured as differences between two layouts, so font metrics mostly
 * cancel out.
 */
#include "ui/inline_box.h"

#include <gtest/gtest.h>

#include "ui/surface.h"
#include "ui/text.h"

namespace plumo::ui {
namespace {

// A baseline equal to the height puts the whole box above the text's baseline. The painter
// captures the size by value, since it runs after this function returns.
std::shared_ptr<const InlineBox> redBox(double w, double h, InlineBox::Align align) {
  return std::make_shared<InlineBox>(InlineBox{.size = {w, h}, .baseline = h, .align = align, .paint = [w, h](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
  }});
}

TEST(InlineBox, TakesItsWidthInTheLineAndPaintsThere) {
  TextStyle st;
  st.size = 14;
  TextProps plain{.spans = {{.text = "ab"}, {.text = "cd"}}, .style = st};
  TextProps boxed{.spans = {{.text = "ab"}, {.text = "f", .inlineBox = redBox(40, 10, InlineBox::Align::baseline)}, {.text = "cd"}},
                  .style = st};
  TextLayout a(plain, 1000), b(boxed, 1000);
  EXPECT_NEAR(b.size().width - a.size().width, 40, 1.5);
  ImageSurface s(200, 60);
  CairoContext cr(s.get());
  b.paint(cr.get(), 0xFF000000);
  // Sitting on the baseline: red just above it, to the right of "ab".
  int red = 0;
  // Of 40 possible red pixels 36 suffice, leaving room for blended edges.
  for (int x = 0; x < 200; ++x)
    if (s.pixel(x, static_cast<int>(b.baseline()) - 3) == 0xFFFF0000u) ++red;
  EXPECT_GE(red, 36);
  EXPECT_NE(s.pixel(1, static_cast<int>(b.baseline()) - 3), 0xFFFF0000u);  // "ab" comes first
}

// Text and style are equal, so a layout reused on those alone would give a difference of 0 instead
// of 70.
TEST(InlineBox, BoxesAreNotSharedBetweenParagraphsOfTheSameText) {
  TextStyle st;
  TextProps one{.spans = {{.text = "x", .inlineBox = redBox(10, 10, InlineBox::Align::middle)}}, .style = st};
  TextProps two{.spans = {{.text = "x", .inlineBox = redBox(80, 10, InlineBox::Align::middle)}}, .style = st};
  EXPECT_NEAR(TextLayout(two, 1000).size().width - TextLayout(one, 1000).size().width, 70, 1.5);
}

TEST(TextLayoutOffsets, Utf16AgainstBytes) {
  // "a", U+00E9 (2 bytes, 1 unit), U+1D465 (4 bytes, 2 units), "b".
  TextLayout l(TextProps{.text = "a\xC3\xA9\xF0\x9D\x91\xA5" "b"}, 1000);
  struct Case {
    int unit, byte;
  };
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{4, 7}, Case{5, 8}}) {
    EXPECT_EQ(l.byteOfUtf16(c.unit), c.byte) << c.unit;
    EXPECT_EQ(l.utf16OfByte(c.byte), c.unit) << c.byte;
  }
  // An offset past the end is held to the text's 8 bytes.
  EXPECT_EQ(l.byteOfUtf16(99), 8);
}

}  // namespace
}  // namespace plumo::ui
