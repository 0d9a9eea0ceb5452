/*
 * Feeds questionPreview a table of question texts and compares each result with the expected
 * preview, then checks a cut that would split one character. The rows cover numbering, options,
 * dollar signs, whitespace and length.
 */
#include "desk/content/question_preview.h"

#include <gtest/gtest.h>

namespace plumo::desk {
namespace {

TEST(QuestionPreview, Table) {
  struct Case {
    std::string text;
    std::string preview;
  };
  const std::string a120(120, 'a');
  // The last three rows measure 120, 122 and 121. The first stays whole, the second is cut back to
  // its space at 100, and the third has its space too early, at 40, so it is cut inside the word.
  const Case cases[] = {
      {"Q1. Find x", "Find x"},
      {"Question No. 3: Solve it", "Solve it"},
      {"Q1. first\nq2) second part", "second part"},
      {"Which is prime?\n(a) 4\nb) 6\n(A) 4", "Which is prime? (A) 4"},
      {"(a) 4\n(b) 6", "(a) 4 (b) 6"},
      {"Q1. Pick\n(a) 4", "Pick (a) 4"},
      {"Half is $$\\frac{1}{2}$$", "Half is \\frac{1}{2}"},
      {"$x$ and $y$", "x and y"},
      {"  many   \t spaces\n\nhere ", "many spaces here"},
      {"$ $", ""},
      {"", ""},
      {a120, a120},
      {std::string(99, 'b') + " " + std::string(20, 'c'), std::string(99, 'b') + " " + std::string(20, 'c')},
      {std::string(100, 'b') + " " + std::string(20, 'c') + "d", std::string(100, 'b') + "…"},
      {std::string(40, 'b') + " " + std::string(80, 'c'), std::string(40, 'b') + " " + std::string(79, 'c') + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(questionPreview(c.text), c.preview);
  }
}

TEST(QuestionPreview, NeverCutsASurrogatePair) {
  // 119 letters, then U+1D465 (two units) across the cut at 120.
  std::string text = std::string(119, 'a') + "\xF0\x9D\x91\xA5" + "tail";
  EXPECT_EQ(questionPreview(text), std::string(119, 'a') + "…");
}

}  // namespace
}  // namespace plumo::desk
