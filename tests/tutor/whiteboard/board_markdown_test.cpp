// Board text marks: what counts as a mark, the spans it gives, nesting and its limit.
#include "tutor/whiteboard/board_markdown.h"

#include <gtest/gtest.h>

namespace plumo::tutor {
namespace {

using Spans = std::vector<BoardTextSpan>;

// Checks the two functions behind marks in board text: one tells whether a string holds a mark,
// the other splits it into spans of text, weight and italic flag. Plain text still gives one span,
// and the closing cases pin down how nested marks add up and where they stop.
TEST(BoardMarkdown, WhatCountsAsAMark) {
  // Underscores inside a word, stars between digits and an unclosed backtick stay plain text. A
  // byte that is not valid UTF-8 makes the whole string plain, even with a proper bold mark after
  // it.
  struct Case {
    const char* text;
    bool marked;
  } cases[] = {{"plain words", false}, {"snake_case_name", false}, {"2*3*4", false},
               {"the **key** step", true}, {"__bold__", true}, {"*it*", true}, {"(_it_)", true},
               {"`x`", true}, {"`x", false}, {"bad \xff **x**", false}};
  for (const auto& c : cases) EXPECT_EQ(hasBoardMarkdown(c.text), c.marked) << c.text;
}

TEST(BoardMarkdown, SpansDropTheMarks) {
  EXPECT_EQ(boardMarkdownSpans("the **key** step"), (Spans{{"the ", 400, false}, {"key", 700, false}, {" step", 400, false}}));
  EXPECT_EQ(boardMarkdownSpans("an _aside_ and `x_y`"),
            (Spans{{"an ", 400, false}, {"aside", 400, true}, {" and ", 400, false}, {"x_y", 400, false}}));
  EXPECT_EQ(boardMarkdownSpans("plain"), (Spans{{"plain", 400, false}}));
  // Code takes on the weight and slant passed in, and adds neither.
  EXPECT_EQ(boardMarkdownSpans("`code`", 700, true), (Spans{{"code", 700, true}}));
}

TEST(BoardMarkdown, NestingAddsWeightUpToNineHundredAndStopsAtThreeLevels) {
  // Bold adds 300: 400 becomes 700, and the inner bold would reach 1000 but is held at 900.
  EXPECT_EQ(boardMarkdownSpans("**a __b__ a**"), (Spans{{"a ", 700, false}, {"b", 900, false}, {" a", 700, false}}));
  // Bold, bold and italic use up the three levels, so the fourth mark, _w_, stays in the text as
  // typed.
  EXPECT_EQ(boardMarkdownSpans("**x __y *z _w_ z* y__ x**"),
            (Spans{{"x ", 700, false}, {"y ", 900, false}, {"z _w_ z", 900, true}, {" y", 900, false},
                   {" x", 700, false}}));
  EXPECT_EQ(boardMarkdownSpans("**x**", 650), (Spans{{"x", 900, false}}));  // 950 is no weight
}

}  // namespace
}  // namespace plumo::tutor
