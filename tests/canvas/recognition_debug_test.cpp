/*
 * Checks the overlay that shows what was recognised on a page. The helpers that pick a row's
 * colour, caption, footer and label position are tested as plain functions; the painter is tested
 * by drawing into an in-memory cairo image and reading pixels back.
 */
#include "canvas/painting/recognition_debug_painter.h"

#include <gtest/gtest.h>

#include "canvas/painting/ink_raster.h"
#include "tests/canvas/golden.h"

namespace plumo::canvas {
namespace {

bridge::RecognitionDto row(int32_t kind, std::string text, float x = 10, float y = 10, float w = 40, float h = 20) {
  bridge::RecognitionDto r;
  r.kind = kind;
  r.text = std::move(text);
  r.x = x, r.y = y, r.width = w, r.height = h;
  return r;
}

TEST(RecognitionDebug, RowColourAndLabelText) {
  // Blank text wins over the kind: the third row is maths, yet gets the read-nothing colour and
  // caption. A line break inside real text becomes a single blank, so the label stays on one line.
  struct Case {
    int32_t kind;
    const char* text;
    uint32_t color;
    const char* shown;
  } cases[] = {{0, "hello", kTextColor, "hello"},
               {1, "x^2", kMathColor, "x^2"},
               {1, "  \n ", kReadNothingColor, "(read nothing)"},
               {0, "two\nlines", kTextColor, "two lines"}};
  for (auto c : cases) {
    EXPECT_EQ(rowColor(row(c.kind, c.text)), c.color) << c.text;
    EXPECT_EQ(rowText(row(c.kind, c.text)), c.shown) << c.text;
  }
  EXPECT_EQ(debugFooter("inkset-3", 3), "recognised by inkset-3 \u00B7 3 segment(s)");
}

// A label goes 2 below its box (30 + 2 = 32) unless it would pass the area's end: 495 + 2 + 12 =
// 509 exceeds 500, so it goes above, at 480 - 12 - 2 = 466. When neither fits, it is held at 0.
// The width limit is the argument plus 80, capped at the area's width.
TEST(RecognitionDebug, LabelPlacementAndWidth) {
  struct Case {
    double top, bottom, textHeight, area, expected;
  } cases[] = {{10, 30, 12, 500, 32}, {480, 495, 12, 500, 466}, {0, 499, 30, 500, 0}, {0, 5, 600, 500, 0}};
  for (auto c : cases) EXPECT_DOUBLE_EQ(labelTop(c.top, c.bottom, c.textHeight, c.area), c.expected);
  EXPECT_DOUBLE_EQ(labelMaxWidth(0, 500), 80);
  EXPECT_DOUBLE_EQ(labelMaxWidth(100, 500), 180);
  EXPECT_DOUBLE_EQ(labelMaxWidth(600, 500), 500);
}

TEST(RecognitionDebug, OutlinesEachBoxInItsColour) {
  std::vector<bridge::RecognitionDto> rows = {row(0, "ab", 10, 10, 40, 20), row(1, "x", 100, 10, 40, 20)};
  RecognitionDebugPainter p{&rows, 2.0, "set"};
  SurfacePtr img(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 300));
  cairo_t* cr = cairo_create(img.get());
  p.paint(cr, 400, 300);
  cairo_destroy(cr);
  // Left edges of the boxes at x = 20 and x = 200, halfway down.
  uint32_t teal = testing::pixelAt(img.get(), 20, 40), purple = testing::pixelAt(img.get(), 200, 40);
  // Compares the three colour channels and leaves out alpha; the tolerance of 3 allows for
  // blending.
  for (int shift : {0, 8, 16}) {
    EXPECT_NEAR(int((teal >> shift) & 0xFF), int((kTextColor >> shift) & 0xFF), 3);
    EXPECT_NEAR(int((purple >> shift) & 0xFF), int((kMathColor >> shift) & 0xFF), 3);
  }
  // The copy points at the same rows, so at first nothing differs; the label alone must then force
  // a repaint.
  RecognitionDebugPainter same = p;
  EXPECT_FALSE(same.shouldRepaint(p));
  same.label = "other";
  EXPECT_TRUE(same.shouldRepaint(p));
}

}  // namespace
}  // namespace plumo::canvas
