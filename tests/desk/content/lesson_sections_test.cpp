/*
 * Checks how a lesson's blocks are divided into main flow, exercises and answers, and how a
 * sentence is located in its source text. Headings drive the division: their words open a region
 * and their levels decide when it closes. A helper turns each layout into one letter per block, so
 * a whole lesson compares as a short string. The remaining tests cover heading text, sentence
 * spans and lenient integer reading.
 */
#include "desk/content/lesson_sections.h"

#include <gtest/gtest.h>

namespace plumo::desk {
namespace {

Json header(int level, const std::string& text) {
  return {{"type", "header"}, {"data", {{"level", level}, {"text", text}}}};
}
Json para(const std::string& text) { return {{"type", "paragraph"}, {"data", {{"text", text}}}}; }

// The regions of each block (main flow as b/e, answers as a) in document order.
std::string regions(const Json& blocks) {
  // Two cursors walk the main flow and the answers alongside the source, so a block that is lost
  // or out of order shows up as '?'. Matching is by value with the main flow tried first, so
  // blocks in a case should differ where either list could claim them.
  LessonLayout l = splitLesson(blocks);
  std::string out;
  size_t bi = 0, ai = 0;
  for (const Json& block : blocks) {
    if (bi < l.blocks.size() && l.blocks[bi].block == block) {
      out += l.blocks[bi++].region == LessonRegion::exercise ? 'e' : 'b';
    } else if (ai < l.answers.size() && l.answers[ai].block == block) {
      EXPECT_EQ(l.answers[ai].region, LessonRegion::answers);
      ++ai;
      out += 'a';
    } else {
      out += '?';
    }
  }
  return out;
}

TEST(SplitLesson, SectionsTable) {
  struct Case {
    const char* name;
    Json blocks;
    std::string regions;
    std::string title;
  };
  // A heading closes a region when its level number is the same or smaller. In the solution case,
  // "Solution" at level 3 ends the level 2 exercise early because answers take over, and "On" at
  // level 2 then closes the answers: "eeaab". A level given as the string "1" is read as 2, which
  // still closes answers opened at 3.
  const Case cases[] = {
      {"answers h2 keeps what follows until a plain h2",
       Json::array({para("p"), header(2, "Answers"), para("x"), header(2, "Next"), para("y")}), "baabb", "Answers"},
      {"deeper hint headings stay inside",
       Json::array({header(2, "Answer key"), header(3, "Hint 1"), header(3, "More"), para("x"), header(1, "Done")}),
       "aaaab", "Answer key"},
      {"solution closes an exercise and opens answers",
       Json::array({header(2, "Try this yourself"), para("q"), header(3, "Solution"), para("s"), header(2, "On")}),
       "eeaab", "Solution"},
      {"bold work it out over two lines is an exercise",
       Json::array({header(2, "<b>Work It Out</b>\nsecond line"), para("q"), header(2, "Plain")}), "eeb", ""},
      {"exercise closes only at its level or above",
       Json::array({header(2, "Think it through"), header(3, "Part"), para("q"), header(1, "Next")}), "eeeb", ""},
      {"no level counts as 2",
       Json::array({{{"type", "header"}, {"data", {{"text", "Answers"}}}}, para("x"), header(2, "Next")}), "aab",
       "Answers"},
      {"a non-number level counts as 2",
       Json::array({header(3, "Answers"), {{"type", "header"}, {"data", {{"level", "1"}, {"text", "Next"}}}}}), "ab",
       "Answers"},
      {"the first answers heading is the title",
       Json::array({header(2, "Answers"), header(2, "Hints"), para("x")}), "aaa", "Answers"},
      {"Tamil and Hindi words", Json::array({header(2, "விடைகள்"), para("x"), header(2, "उत्तर"), para("y")}), "aaaa",
       "விடைகள்"},
      {"no heading words", Json::array({header(1, "Intro"), para("a"), {{"type", "list"}}}), "bbb", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(regions(c.blocks), c.regions);
    LessonLayout l = splitLesson(c.blocks);
    EXPECT_EQ(l.answersTitle, c.title);
    // The flag must agree with the letters: true exactly when some block was placed in the
    // answers.
    EXPECT_EQ(l.hasAnswers(), c.regions.find('a') != std::string::npos);
  }
}

TEST(SplitLesson, WrongTypesCountAsAbsent) {
  // A document that is not an array gives an empty layout.
  EXPECT_TRUE(splitLesson(Json("blocks")).blocks.empty());
  // A non-map entry is kept in the flow and opens nothing.
  LessonLayout l = splitLesson(Json::array({42, header(2, "Answers"), "x"}));
  // 42 stays in the main flow; the heading and the "x" after it are the two answers.
  ASSERT_EQ(l.blocks.size(), 1u);
  EXPECT_EQ(l.answers.size(), 2u);
}

TEST(HeadingText, TagsGoneFirstLineTrimmed) {
  // Only the first line counts, and a heading made of nothing but a tag becomes empty.
  EXPECT_EQ(headingText("  <b>Work</b> <i>it</i> out \nmore"), "Work it out");
  EXPECT_EQ(headingText("<br>"), "");
}

TEST(SentenceSpanIn, Table) {
  using R = std::optional<std::pair<int, int>>;
  struct Case {
    const char* source;
    const char* sentence;
    R range;
  };
  // Ranges are start and exclusive end, counted in UTF-16 units of the source. The mathematical x
  // takes two units and the text up to "word" fifteen more, hence 17 to 21. Marks around a matched
  // word belong to the range, so "**Water** boils." starts at 0, but list, quote and heading
  // prefixes do not. A sentence made only of marks matches nothing.
  const Case cases[] = {
      {"**Water** boils.", "water boils.", R({0, 16})},
      {"Heat flows\nfrom hot to cold.", "heat flows from hot to cold.", R({0, 28})},
      {"- First item here", "first item", R({2, 12})},
      {"> quoted text", "quoted", R({2, 8})},
      {"## Title words", "title", R({3, 8})},
      {"12. Numbered line", "numbered line", R({4, 17})},
      {"Before. *The key* idea.", "the key idea.", R({8, 23})},
      {"Something else.", "not there", R()},
      {"Some text.", "** __ ~~", R()},
      {"", "x", R()},
      {"x", "", R()},
      {"Ünïcode Straße und mehr", "straße", R({8, 14})},
      {"𝑥 is math, then word", "word", R({17, 21})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(sentenceSpanIn(std::string_view(c.source), std::string_view(c.sentence)), c.range);
  }
}

TEST(JsonInt, ComparesAsDoubleBeforeTruncating) {
  // 1e300 does not fit an int, so it has to be limited to 6 before any conversion. 3.9 is in range
  // and is cut to 3, not rounded. Text is not parsed: "4" counts as absent.
  Json m = {{"big", 1e300}, {"neg", -1e300}, {"frac", 3.9}, {"text", "4"}};
  EXPECT_EQ(jsonInt(m, "big", 1, 6), 6);
  EXPECT_EQ(jsonInt(m, "neg", 1, 6), 1);
  EXPECT_EQ(jsonInt(m, "frac", 1, 6), 3);
  EXPECT_EQ(jsonInt(m, "text", 1, 6), std::nullopt);
  EXPECT_EQ(jsonInt(m, "none", 1, 6), std::nullopt);
}

}  // namespace
}  // namespace plumo::desk
