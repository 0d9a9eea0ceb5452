// Text through Pango: measuring, wrapping, max lines with an ellipsis, hit-testing positions,
// selection rectangles and the semantic dump. Sizes are compared against each other, not
// against fixed pixel counts, since fonts differ between machines.
#include "tests/ui/ui_fixture.h"
#include "ui/text.h"

namespace plumo::ui::test {
namespace {

// Makes a paragraph of plain text with no spans. Passing kInfinity as the layout width then keeps
// it from wrapping.
TextProps para(std::string s, double size = 14) {
  return TextProps{.text = std::move(s), .style = {.size = size}};
}

TEST(Text, WidthGrowsWithTextAndSizeWithFontSize) {
  TextLayout a(para("Pencil"), kInfinity), b(para("Pencil Pencil"), kInfinity), big(para("Pencil", 28), kInfinity);
  EXPECT_GT(a.size().width, 0);
  // The second text holds the word twice plus a space, so it should be a little over double. The
  // factor of 1.8 leaves room for rounding.
  EXPECT_GT(b.size().width, a.size().width * 1.8);
  EXPECT_NEAR(big.size().width, a.size().width * 2, a.size().width * 0.25);
  EXPECT_GT(big.size().height, a.size().height * 1.6);
}

TEST(Text, WrapsIntoLinesWithinWidth) {
  std::string words = "one two three four five six seven eight nine ten";
  TextLayout one(para(words), kInfinity), wrapped(para(words), 80);
  EXPECT_EQ(one.lineCount(), 1);
  EXPECT_GT(wrapped.lineCount(), 2);
  EXPECT_LE(wrapped.size().width, 80);
  // One pixel of slack per line allows for the rounding of line heights.
  EXPECT_NEAR(wrapped.size().height, one.size().height * wrapped.lineCount(), wrapped.lineCount());
}

TEST(Text, MaxLinesEndsWithEllipsis) {
  std::string words = "one two three four five six seven eight nine ten";
  TextProps p = para(words);
  p.maxLines = 2;
  TextLayout two(p, 80);
  EXPECT_EQ(two.lineCount(), 2);
  EXPECT_TRUE(two.ellipsized());
  // Zero means no limit: the same words at the same width then run to as many lines as they need
  // and are not cut.
  p.maxLines = 0;
  EXPECT_FALSE(TextLayout(p, 80).ellipsized());
}

TEST(Text, LetterSpacingAndTabularFiguresChangeWidth) {
  TextProps plain = para("1111");
  TextProps spaced = plain;
  spaced.style.letterSpacing = 3;
  // Three or four gaps of 3 px, depending on whether the last letter gets one.
  double added = TextLayout(spaced, kInfinity).size().width - TextLayout(plain, kInfinity).size().width;
  // Three gaps add 9 and four add 12; one pixel of slack on either side gives 8 to 13.
  EXPECT_GE(added, 8);
  EXPECT_LE(added, 13);
  TextProps tab = plain;
  tab.style.tabularFigures = true;
  // In many fonts a 1 is narrower than an 8, so equal widths here come from the tabular setting.
  TextProps eights = para("8888");
  eights.style.tabularFigures = true;
  // Tabular figures: every digit takes the same advance.
  EXPECT_NEAR(TextLayout(tab, kInfinity).size().width, TextLayout(eights, kInfinity).size().width, 1);
}

TEST(Text, HitTestingFindsCharacterBoundaries) {
  TextLayout t(para("abcdef"), kInfinity);
  Rect c3 = t.caretRect(3);
  EXPECT_GT(c3.x, 0);
  EXPECT_EQ(t.indexAt({0, 2}), 0);
  // Half a pixel past a boundary still belongs to that boundary. A point left of the text gives 0,
  // and one far to the right gives 6, the length.
  EXPECT_EQ(t.indexAt({c3.x + 0.5, 2}), 3);
  EXPECT_EQ(t.indexAt({1000, 2}), 6);
  // The end is exclusive, so 1 to 3 covers b and c. On a single line this gives one rectangle,
  // whose edges meet the carets at 1 and 3.
  auto sel = t.selectionRects(1, 3);
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_NEAR(sel[0].x, t.caretRect(1).x, 0.5);
  EXPECT_NEAR(sel[0].right(), c3.x, 0.5);
}

TEST(Text, RichSpansMeasureLikeTheirConcatenation) {
  TextProps rich{.spans = {{.text = "Hello "}, {.text = "world", .color = Color(0xFFD91919)}}, .style = {.size = 14}};
  TextLayout r(rich, kInfinity), flat(para("Hello world"), kInfinity);
  EXPECT_NEAR(r.size().width, flat.size().width, 0.5);
  TextProps bold = rich;
  // Only the second span gets bolder, so the extra width shows that a span's own weight is used in
  // measuring.
  bold.spans[1].weight = 800;
  EXPECT_GT(TextLayout(bold, kInfinity).size().width, flat.size().width);
}

TEST_F(UiFixture, TextNodesAppearInTheSemanticDump) {
  // The two spans form one node, found under their joined text "Undo".
  show(padding(Insets::all(10), column({text("Toolkit"), richText({.spans = {{.text = "Un"}, {.text = "do"}}})}, 4,
                                        MainAlign::start, CrossAlign::start)));
  auto a = rectOf("Toolkit"), b = rectOf("Undo");
  ASSERT_TRUE(a && b) << root.semanticDump();
  EXPECT_EQ(a->x, 10);
  EXPECT_EQ(a->y, 10);
  EXPECT_EQ(b->y, a->bottom() + 4);
  EXPECT_NE(root.semanticDump().find("text 'Toolkit' 10,10"), std::string::npos);
}

TEST(Text, SelectionIsPainted) {
  async::FakeScheduler clock;
  TextProps p = para("selected");
  // Covers the eight letters of the word. With transparent text no glyph edge can blend into the
  // sampled pixel, so it must have exactly the selection colour.
  p.selection = {{0, 8}};
  p.selectionColor = 0xFF00FF00;
  p.style.color = 0x00000000;  // only the selection shows
  auto img = renderElement(align(Alignment::topLeft(), richText(p)), {100, 30}, 1, clock);
  EXPECT_EQ(img->pixel(3, 8), 0xFF00FF00u);
}

TEST(Text, StrikethroughCrossesTheGapsBetweenWords) {
  async::FakeScheduler clock;
  // Tells whether the pixel column at x 14, which lies in the wide gap between the two letters,
  // has any ink. The shift by 24 leaves just the alpha.
  auto inkInGap = [&](bool strike) {
    TextProps p = para("i        i");
    p.style.color = 0xFFFF0000;
    p.style.strikethrough = strike;
    auto img = renderElement(align(Alignment::topLeft(), richText(p)), {100, 30}, 1, clock);
    for (int y = 0; y < 30; ++y)
      if (img->pixel(14, y) >> 24) return true;
    return false;
  };
  // Without the line the column must be empty. This shows that no letter reaches it, so the ink in
  // the second check can only be the strikethrough.
  EXPECT_FALSE(inkInGap(false));
  EXPECT_TRUE(inkInGap(true));
}

}  // namespace
}  // namespace plumo::ui::test
