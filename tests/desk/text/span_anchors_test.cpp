// Word snapping, plausibility, bounds and selection boxes over a scripted and a real paragraph.
#include "desk/text/span_anchors.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/async/fake_scheduler.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::desk {
namespace {

TEST(SpanAnchors, SnapSpanToWords) {
  struct Case {
    const char16_t* text;
    int start, end;
    TextRange want;
  };
  const Case cases[] = {
      {u"abc defghij", 1, 9, {0, 11}},  // 2 of 3 and 5 of 7 inside: both words kept
      {u"abc defghij", 2, 6, {4, 4}},   // 1 of 3 and 2 of 7: both drop out
      {u"abcd efgh", 2, 9, {5, 9}},     // exactly half of "abcd" at the start drops out
      {u"abcd efgh", 0, 7, {0, 4}},     // exactly half of "efgh" at the end drops out
      {u"  ab  ", 0, 6, {2, 4}},        // blanks trimmed
      {u"abc", 2, 2, {2, 2}},           // empty span unchanged
      {u"abc def", -5, 50, {0, 7}},     // clamped
      {u"", 0, 3, {0, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "," << c.end);
    EXPECT_EQ(snapSpanToWords(c.text, c.start, c.end), c.want);
  }
}

TEST(SpanAnchors, PlausibilityAndBounds) {
  EXPECT_FALSE(spanIsPlausible(std::nullopt, 3));
  EXPECT_FALSE(spanIsPlausible(app::Rect{0, 0, 6, 10}, 20));  // 6 < 7
  EXPECT_TRUE(spanIsPlausible(app::Rect{0, 0, 2, 10}, 6));    // narrow strokes are not judged by width
  EXPECT_FALSE(spanIsPlausible(app::Rect{0, 0, 1, 10}, 6));
  EXPECT_TRUE(spanIsPlausible(app::Rect{0, 0, 7, 10}, 20));
  app::Rect one = strokeBounds({{5, 7, 1}});
  EXPECT_EQ(one.left, 5);
  EXPECT_EQ(one.right, 5);
  EXPECT_EQ(one.top, 7);
  EXPECT_EQ(one.bottom, 7);
  app::Rect r = strokeBounds({{5, 7, 1}, {-2, 9, 1}, {3, -4, 1}});
  EXPECT_EQ(r.left, -2);
  EXPECT_EQ(r.top, -4);
  EXPECT_EQ(r.right, 5);
  EXPECT_EQ(r.bottom, 9);
  EXPECT_TRUE(std::isinf(strokeBounds({}).left));
}

TEST(SpanAnchors, PhraseAcrossALineBreak) {
  std::u16string text = u"The first law says\n    energy is kept.";
  auto r = rangeOfPhrase(text, u"says energy");
  ASSERT_TRUE(r);
  EXPECT_EQ(text.substr(r->start, r->end - r->start), u"says\n    energy");
  EXPECT_FALSE(rangeOfPhrase(text, u"   "));
}

struct ScriptedParagraph : LaidOutParagraph {
  std::vector<app::Rect> boxes;
  std::vector<app::Rect> selectionBoxes(int, int) const override { return boxes; }
  int positionAt(ui::Point) const override { return 0; }
  std::u16string plainText() const override { return u""; }
};

TEST(SpanAnchors, LineBoxesMergePerLineAndSkipEmptyOnes) {
  ScriptedParagraph p;
  p.boxes = {{10, 20, 40, 40}, {0, 0, 30, 18}, {40, 22, 90, 39}, {30, 1, 60, 19}, {60, 0, 60, 18}};
  auto lines = selectionLineBoxes(p, 9, 1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].left, 0);
  EXPECT_EQ(lines[0].right, 60);
  EXPECT_EQ(lines[1].top, 20);
  EXPECT_EQ(lines[1].right, 90);
  auto u = selectionBoxUnion(p, 0, 9);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->left, 0);
  EXPECT_EQ(u->bottom, 40);
  p.boxes.clear();
  EXPECT_FALSE(selectionBoxUnion(p, 0, 9));
}

void textNodes(const ui::Node* n, std::vector<const ui::Node*>& out) {
  if (ui::laidOutTextOf(*n)) out.push_back(n);
  for (const auto& c : n->children) textNodes(c.get(), out);
}

TEST(SpanAnchors, RealParagraphInTheTree) {
  // UTF-16 offsets over text with a character outside the BMP before the words.
  std::string text = "\xF0\x9F\x94\xA5 hot and cold";  // the flame is two code units
  async::FakeScheduler clock;
  ui::UiRoot root(clock);
  root.setContent(ui::column({ui::text("header"),
                              ui::box({.padding = {4, 4, 4, 4}, .child = ui::text(text, {.family = "DejaVu Sans", .size = 20})})}));
  root.resize({400, 200});
  root.flush();
  auto found = firstParagraphIn(root.content());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->paragraph->plainText(), u"header");
  std::vector<const ui::Node*> texts;
  textNodes(root.content(), texts);
  ASSERT_EQ(texts.size(), 2u);
  auto second = firstParagraphIn(texts[1]);
  ASSERT_TRUE(second);
  const LaidOutParagraph& p = *second->paragraph;
  EXPECT_EQ(p.plainText().substr(3, 3), u"hot");
  auto hot = selectionBoxUnion(p, 3, 6);
  auto hotAndCold = selectionBoxUnion(p, 15, 3);
  ASSERT_TRUE(hot && hotAndCold);
  EXPECT_GT(hot->right - hot->left, 10);
  EXPECT_GT(hotAndCold->right, hot->right);
  EXPECT_EQ(p.positionAt({hot->left + 1, 10}), 3);
  EXPECT_FALSE(firstParagraphIn(nullptr).has_value());
}

}  // namespace
}  // namespace plumo::desk
