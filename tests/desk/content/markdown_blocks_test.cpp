/*
 * Checks how lesson Markdown is split line by line into blocks, and what text, level, items or
 * address each block carries. A helper writes the block kinds as a string of letters, so most
 * cases compare a whole document at once. Tests that go on to index into the blocks assert that
 * string first.
 */
#include "desk/content/markdown_blocks.h"

#include <gtest/gtest.h>

namespace plumo::desk {
namespace {

std::string kinds(const std::vector<MdBlock>& blocks) {
  std::string out;
  for (const MdBlock& b : blocks) {
    // The letters are indexed by the enum's numeric value, so they must follow its order, and a
    // new kind needs a letter here.
    static const char* names[] = {"H", "_", "-", "C", "M", "V", "I", "Q", "L", "P"};
    out += names[static_cast<int>(b.kind)];
  }
  return out;
}

TEST(LessonMarkdown, SevenLines) {
  auto b = parseLessonMarkdown("# Title\n\nplain words\nmore words\n- one\n1. two\n* three");
  ASSERT_EQ(kinds(b), "H_PL");
  EXPECT_EQ(b[0].level, 1);
  EXPECT_EQ(b[2].text, "plain words more words");
  EXPECT_EQ(b[3].items, (std::vector<MdListItem>{{"•", "one"}, {"1.", "two"}, {"•", "three"}}));
}

TEST(LessonMarkdown, BlockRulesTable) {
  struct Case {
    const char* md;
    std::string kinds;
  };
  // Near misses fall back to a paragraph: five hashes, a formula with text around it or spread
  // over lines, a bare ">". Each quoted line is a block of its own, hence "PQQ".
  const Case cases[] = {
      {"##### five", "P"},
      {"#### four", "H"},
      {"$$E=mc^2$$", "M"},
      {"Energy $$E$$ here", "P"},
      {"$$\nE\n$$", "P"},
      {"---\n***", "--"},
      {"text\n---", "P"},
      {">\n> q\n> r", "PQQ"},
      {"- a\nthen text", "LP"},
      {"@video[](http://v)", "V"},
      {"@video[t]", "P"},
      {"![alt](http://i.png)", "I"},
      {"para\n![a](u)", "PI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.md);
    EXPECT_EQ(kinds(parseLessonMarkdown(c.md)), c.kinds);
  }
}

TEST(LessonMarkdown, UnclosedFenceRunsToTheEndKeepingIndentation) {
  auto b = parseLessonMarkdown("```python\n  x = 1\n\n    y\n# not a heading");
  ASSERT_EQ(kinds(b), "C");
  EXPECT_EQ(b[0].text, "  x = 1\n\n    y\n# not a heading");
  // An indented fence still closes the code.
  auto closed = parseLessonMarkdown("```\ncode\n  ```\nafter");
  EXPECT_EQ(kinds(closed), "CP");
}

TEST(LessonMarkdown, NumbersCountNumberedItemsOnly) {
  auto b = parseLessonMarkdown("5. a\n7. b\n- c\n9. d");
  ASSERT_EQ(kinds(b), "L");
  // The written numbers 5, 7 and 9 are ignored, and the bullet between them neither uses up a
  // number nor restarts the count.
  EXPECT_EQ(b[0].items, (std::vector<MdListItem>{{"1.", "a"}, {"2.", "b"}, {"•", "c"}, {"3.", "d"}}));
}

TEST(LessonMarkdown, VideoAndImageFields) {
  auto b = parseLessonMarkdown("@video[](https://v/x.webm)\n![](https://i/p.png)\n$$ \\frac{a}{b} $$");
  ASSERT_EQ(kinds(b), "VIM");
  EXPECT_EQ(b[0].text, "");
  EXPECT_EQ(b[0].url, "https://v/x.webm");
  EXPECT_EQ(b[1].url, "https://i/p.png");
  EXPECT_EQ(b[2].text, "\\frac{a}{b}");
}

}  // namespace
}  // namespace plumo::desk
