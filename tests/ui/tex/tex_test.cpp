/*
 * Turns TeX maths sources into boxes of positioned items and checks how those items lie to each
 * other. Each item has a kind, a size and a place, with y growing downwards from the baseline, so
 * a raised part has a smaller y. A third argument of true asks for display style; without it the
 * formula is set in text style. A source that is malformed, unknown or too large gives an empty
 * result instead of a partial box. Most comparisons are relative, since glyph measures depend on
 * the font, and a last test paints a box to see that ink appears.
 */
#include "ui/tex/tex.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace plumo::ui::tex {
namespace {

// At size 20 a first-level script comes out at 14 and a second-level one at 10, the figures that
// the tests expect.
TextStyle style20() {
  TextStyle s;
  s.size = 20;
  return s;
}

// Returns the first item of the kind, or null. An empty text matches any item, which suits rules,
// as they are looked up by kind alone. The pointer leads into the box's items, so the box must
// outlive it.
const TexItem* find(const TexBox& b, TexItem::Kind kind, const std::string& text = {}) {
  for (const TexItem& it : b.items)
    if (it.kind == kind && (text.empty() || it.text == text)) return &it;
  return nullptr;
}

TEST(Typeset, SuperscriptIsSmallerAndRaised) {
  auto b = typeset("x^2", style20());
  ASSERT_TRUE(b);
  const TexItem* x = find(*b, TexItem::Kind::glyphs, "x");
  const TexItem* two = find(*b, TexItem::Kind::glyphs, "2");
  ASSERT_TRUE(x && two);
  EXPECT_DOUBLE_EQ(x->size, 20);
  EXPECT_NEAR(two->size, 14, 1e-9);
  EXPECT_LT(two->y, x->y - 5);
  // The exponent starts where the x ends; the small slack allows for rounding.
  EXPECT_GE(two->x, x->x + x->w - 0.01);
  auto sub = typeset("x_2", style20());
  ASSERT_TRUE(sub);
  EXPECT_GT(find(*sub, TexItem::Kind::glyphs, "2")->y, 0);
  // Scripts of scripts are smaller again.
  auto nested = typeset("e^{x^2}", style20());
  ASSERT_TRUE(nested);
  EXPECT_NEAR(find(*nested, TexItem::Kind::glyphs, "2")->size, 10, 1e-9);
}

TEST(Typeset, FractionHasABarBetweenCentredParts) {
  // \text keeps bbb together as one item that can be found by its text. It is wider than the a, so
  // centring the a over it can be seen.
  auto b = typeset("\\frac{a}{\\text{bbb}}", style20());
  ASSERT_TRUE(b);
  const TexItem* bar = find(*b, TexItem::Kind::rule);
  const TexItem* a = find(*b, TexItem::Kind::glyphs, "a");
  const TexItem* d = find(*b, TexItem::Kind::glyphs, "bbb");
  ASSERT_TRUE(bar && a && d);
  double centre = bar->x + bar->w / 2;
  EXPECT_NEAR(a->x + a->w / 2, centre, 0.5);
  EXPECT_NEAR(d->x + d->w / 2, centre, 0.5);
  EXPECT_LT(a->y, bar->y);                // numerator baseline above the bar
  EXPECT_GT(d->y - d->h, bar->y + bar->h - 20);
  EXPECT_GT(d->y, bar->y + bar->h);       // denominator below it
  // The bar must cover the wider of the two parts, here the denominator.
  EXPECT_GE(bar->w, d->w);
  // In text style the parts shrink; in display style they keep the size.
  EXPECT_NEAR(a->size, 14, 1e-9);
  auto display = typeset("\\frac{a}{b}", style20(), true);
  EXPECT_NEAR(find(*display, TexItem::Kind::glyphs, "a")->size, 20, 1e-9);
  // The bar sits on the maths axis, above the baseline.
  EXPECT_LT(bar->y, 0);
  // Both are distances from the baseline and count as positive, above and below. A fraction
  // reaches to both sides of it.
  EXPECT_GT(b->ascent, 0);
  EXPECT_GT(b->descent, 0);
}

TEST(Typeset, LeftRightStretchesAroundAFraction) {
  // The fraction on its own gives the height that each bracket has to reach.
  auto frac = typeset("\\frac{a}{b}", style20(), true);
  auto b = typeset("\\left( \\frac{a}{b} \\right)", style20(), true);
  ASSERT_TRUE(frac && b);
  int delimiters = 0;
  for (const TexItem& it : b->items)
    if (it.kind == TexItem::Kind::delimiter) {
      ++delimiters;
      EXPECT_GE(it.h, frac->size().height);
    }
  EXPECT_EQ(delimiters, 2);
  EXPECT_GT(b->width, frac->width);
}

TEST(Typeset, DisplayLimitsGoAboveAndBelow) {
  auto b = typeset("\\sum_{i=1}^{n} i", style20(), true);
  ASSERT_TRUE(b);
  const TexItem* sum = find(*b, TexItem::Kind::glyphs, "∑");
  const TexItem* n = find(*b, TexItem::Kind::glyphs, "n");
  ASSERT_TRUE(sum && n);
  // Each y is a baseline, so the n has to sit higher than the sum's baseline by more than half the
  // sum's height.
  EXPECT_LT(n->y, sum->y - sum->h * 0.5);
  EXPECT_NEAR(n->x + n->w / 2, sum->x + sum->w / 2, 1.0);
  // In text style they sit to the side.
  auto inlineSum = typeset("\\sum_{i=1}^{n} i", style20());
  const TexItem* n2 = find(*inlineSum, TexItem::Kind::glyphs, "n");
  const TexItem* s2 = find(*inlineSum, TexItem::Kind::glyphs, "∑");
  EXPECT_GT(n2->x, s2->x + s2->w - 0.5);
}

TEST(Typeset, TheSubsetTypesets) {
  // Samples of the supported commands and environments. The sample ending in \right. has an
  // invisible closing delimiter, which still counts as the partner of \left.
  const char* formulas[] = {
      "\\Delta U = Q - W",
      "\\sqrt[3]{x} + \\sqrt{y^2+1}",
      "\\int_0^1 f(x)\\,dx",
      "\\lim_{x \\to 0} \\frac{\\sin x}{x} = 1",
      "\\text{if } x > 0",
      "\\mathbf{F} = m\\mathbf{a}",
      "\\mathrm{d}x",
      "\\hat{x} + \\vec{v} + \\bar{y} + \\overline{AB}",
      "\\alpha\\beta\\Gamma \\leq \\infty",
      "x \\Rightarrow y \\quad a \\times b \\cdot c",
      "\\begin{aligned} a &= b + c \\\\ d &= e \\end{aligned}",
      "\\begin{cases} 1 & x > 0 \\\\ 0 & \\text{otherwise} \\end{cases}",
      "\\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\end{pmatrix}",
      "\\begin{bmatrix} a \\\\ b \\end{bmatrix}",
      "\\left[ x \\right. ",
      "f'(x) = 2x",
      "500 - 200 = 300\\,\\mathrm{J}",
  };
  for (const char* f : formulas) {
    SCOPED_TRACE(f);
    auto b = typeset(f, style20());
    // Only a box with some width and height is asked for; the layout of the separate constructs is
    // checked in the tests above.
    ASSERT_TRUE(b);
    EXPECT_GT(b->width, 0);
    EXPECT_GT(b->size().height, 0);
  }
}

TEST(Typeset, MalformedOrUnknownGivesNone) {
  const char* bad[] = {"\\frac{a}", "\\foo", "{x", "x^", "x}", "a & b", "a \\\\ b", "\\left( x",
                       "x \\right)", "x^2^3", "\\begin{tabular} x \\end{tabular}",
                       "\\begin{pmatrix} 1 \\end{bmatrix}", "\\sqrt[3", "\\text{x", "", "   ", "\\left\\foo x\\right)"};
  for (const char* f : bad) {
    SCOPED_TRACE(f);
    EXPECT_FALSE(typeset(f, style20()));
  }
}

TEST(Typeset, LongOrDeepSourcesAreNotTypeset) {
  // 60 nested groups pass and 1000 do not, so the depth limit lies somewhere between. It keeps
  // deep input from exhausting the stack if the parser recurses.
  EXPECT_TRUE(typeset(std::string(60, '{') + "x" + std::string(60, '}'), style20()));
  EXPECT_FALSE(typeset(std::string(5000, '{') + "x" + std::string(5000, '}'), style20()));
  EXPECT_FALSE(typeset(std::string(1000, '{') + "x" + std::string(1000, '}'), style20()));
  std::string fracs;
  // Each round opens a denominator inside the last one, so 100 rounds need 100 closing braces.
  // Nesting through commands has to be limited as well as plain groups.
  for (int i = 0; i < 100; ++i) fracs += "\\frac{1}{";
  fracs += "x" + std::string(100, '}');
  EXPECT_FALSE(typeset(fracs, style20()));
  EXPECT_FALSE(typeset(std::string(kMaxSourceUnits + 1, 'x'), style20()));
  // The length limit is inclusive: a source of exactly kMaxSourceUnits is still typeset, and one
  // more unit is refused.
  EXPECT_TRUE(typeset(std::string(kMaxSourceUnits, 'x'), style20()));
}

TEST(Typeset, PaintsInk) {
  auto b = typeset("\\frac{a}{b} + \\sqrt{2}", style20());
  ASSERT_TRUE(b);
  Size s = b->size();
  // Two extra pixels leave a margin of one around the box, which is painted at {1, 1}.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(s.width) + 2,
                                                        static_cast<int>(s.height) + 2);
  cairo_t* cr = cairo_create(surface);
  b->paint(cr, {1, 1}, 0xFF000000);
  cairo_destroy(cr);
  // Cairo may still hold drawing back, so the surface must be flushed before its bytes are read
  // directly.
  cairo_surface_flush(surface);
  int inked = 0;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Rows may be padded, so each row is found by the stride and not by width * 4. The loop counts
  // pixels that are more than half opaque by their alpha byte.
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < cairo_image_surface_get_height(surface); ++y)
    for (int x = 0; x < cairo_image_surface_get_width(surface); ++x)
      if (data[y * stride + x * 4 + 3] > 128) ++inked;
  cairo_surface_destroy(surface);
  EXPECT_GT(inked, 40);
}

}  // namespace
}  // namespace plumo::ui::tex
