#include "tutor/marks/mark_resolution.h"

#include <gtest/gtest.h>

#include "tutor/marks/phrase_range.h"

namespace plumo::app {
namespace {

bridge::RecognisedWordDto word(std::string text, float x, float w) { return {std::move(text), x, 52, w, 24}; }

// "the big cat" from x 10 to 310 and y 50 to 80; the words' boxes are shorter than the row.
bridge::RecognitionDto theBigCat() {
  bridge::RecognitionDto row;
  row.x = 10, row.y = 50, row.width = 300, row.height = 30;
  row.text = "the big cat";
  row.words = {word("the", 10, 40), word("big", 60, 50), word("cat", 120, 50)};
  row.strokeIds = {4, 5, 6};
  return row;
}

TEST(RectForMark, SpansTheCoveredWordsAcrossTheRowsHeight) {
  struct Case {
    const char* phrase;
    double left, right;
  } cases[] = {
      {"big cat", 60, 170},  // second word to third
      {"ca", 120, 170},      // part of a word gives the whole word
      {"  the ", 10, 50},
      {"BIG", 60, 110},         // case ignored
      {"big \n  cat", 60, 170},  // blank runs read as one blank
      {"e b", 10, 110},          // the end of one word and the start of the next
      {"dog", 10, 310},          // not among the words: the whole row
      {"", 10, 310},
      {"   ", 10, 310},
  };
  for (auto c : cases) {
    std::optional<Rect> r = rectForMark(theBigCat(), c.phrase);
    ASSERT_TRUE(r) << c.phrase;
    EXPECT_DOUBLE_EQ(r->left, c.left) << c.phrase;
    EXPECT_DOUBLE_EQ(r->right, c.right) << c.phrase;
    EXPECT_DOUBLE_EQ(r->top, 50) << c.phrase;
    EXPECT_DOUBLE_EQ(r->bottom, 80) << c.phrase;
  }
}

TEST(RectForMark, RowsWithoutWordsOrWithoutArea) {
  bridge::RecognitionDto maths = theBigCat();
  maths.kind = 1;
  maths.words.clear();
  std::optional<Rect> r = rectForMark(maths, "x");
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->left, 10);
  EXPECT_DOUBLE_EQ(r->right, 310);

  for (auto [w, h] : {std::pair{0.f, 30.f}, {300.f, 0.f}, {-5.f, 30.f}}) {
    bridge::RecognitionDto flat = theBigCat();
    flat.width = w, flat.height = h;
    EXPECT_FALSE(rectForMark(flat, "big")) << w << " x " << h;
    EXPECT_FALSE(rectForMark(flat, "")) << w << " x " << h;
  }
}

TEST(RangeOfPhrase, ExactThenCaseThenBlanks) {
  struct Case {
    const char16_t* text;
    const char16_t* phrase;
    std::optional<TextRange> range;
  } cases[] = {
      {u"Cat and cat", u"cat", TextRange{8, 11}},        // an exact match wins over an earlier folded one
      {u"Cat and dog", u" cat ", TextRange{0, 3}},
      {u"the big\n    cat sat", u"big cat", TextRange{4, 15}},
      {u"Café au lait", u"CAFÉ", TextRange{0, 4}},
      {u"\U0001F3A4 big", u"big", TextRange{3, 6}},      // UTF-16 positions
      {u"the big cat", u"   ", std::nullopt},
      {u"", u"cat", std::nullopt},
      {u"the big cat", u"dog", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rangeOfPhrase(c.text, c.phrase), c.range);
}

}  // namespace
}  // namespace plumo::app
