/*
 * Checks the path from block HTML to Markdown-like text, then to typed inline pieces, visible
 * words and finally the one block that holds a phrase. Mostly tables of input and expected output,
 * run without any view. The later groups lean on the earlier conversions: plain block text comes
 * out with its tags already turned into marks, and the phrase search sees through those marks.
 */
#include "desk/content/inline_markup.h"

#include <gtest/gtest.h>

namespace plumo::desk {
namespace {

using K = InlineKind;

TEST(ParseInline, MarksTable) {
  struct Case {
    const char* text;
    std::vector<InlinePiece> pieces;
  };
  // Pieces do not nest: a link's label keeps its "**" as raw text, and bold keeps a lone "*".
  // Display formulas may span lines, but a single-dollar one may not, so "$a\nb$" stays plain.
  // Empty text gives no pieces, not one empty piece.
  const Case cases[] = {
      {"**x**", {{K::bold, "x", {}}}},
      {"__x__", {{K::bold, "x", {}}}},
      {"*x*", {{K::italic, "x", {}}}},
      {"_x_", {{K::italic, "x", {}}}},
      {"a `c` b", {{K::plain, "a ", {}}, {K::code, "c", {}}, {K::plain, " b", {}}}},
      {"**a*b**", {{K::bold, "a*b", {}}}},
      {"[**y**](x)", {{K::link, "**y**", "x"}}},
      {"$$f$$", {{K::displayMath, "f", {}}}},
      {"$$a\nb$$", {{K::displayMath, "a\nb", {}}}},
      {"\\[g\\] \\(h\\)", {{K::displayMath, "g", {}}, {K::plain, " ", {}}, {K::inlineMath, "h", {}}}},
      {"$f$", {{K::inlineMath, "f", {}}}},
      {"$a\nb$", {{K::plain, "$a\nb$", {}}}},
      {"lone * and `", {{K::plain, "lone * and `", {}}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseInline(c.text), c.pieces);
  }
}

TEST(ParseInline, MarkdownKnowsOnlySingleDollarFormulas) {
  // "$$f$$" reads as an empty-looking pair: the lazy "$(.+?)$" takes "$f$" after the first "$".
  std::vector<InlinePiece> p = parseInline("a $x^2$ b", InlineDialect::markdown);
  // The formula sits between the plain pieces "a " and " b".
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[1], (InlinePiece{K::inlineMath, "x^2", {}}));
  EXPECT_EQ(parseInline("\\(h\\)", InlineDialect::markdown), (std::vector<InlinePiece>{{K::plain, "\\(h\\)", {}}}));
}

TEST(HtmlToMd, Table) {
  struct Case {
    std::string html;
    std::string md;
  };
  // Tags inside a formula survive, as in "$<b>$", while unknown tags go and their text stays.
  // Uppercase <B> is dropped without becoming a mark. Strings holding NUL characters need an
  // explicit length, or they would end at the first one.
  const Case cases[] = {
      {"<a href=\"x\"><b>y</b></a>", "[**y**](x)"},
      {"<a class=\"l\" href=\"u\">two\nlines</a>", "[two\nlines](u)"},
      {"$<b>$ and <b>bold</b>", "$<b>$ and **bold**"},
      {"a<br/>b<br >c<br>d", "a\nb\nc\nd"},
      {"&amp; <span>kept</span>", "&amp; kept"},
      {"<strong>s</strong> <em>e</em> <i>i</i>", "**s** *e* *i*"},
      {"<B>caps</B><BR>", "caps"},
      {"  $$x<y$$  ", "$$x<y$$"},
      {std::string("\0" "9\0", 3), "9"},
      {std::string("$a$ \0" "1\0", 6), "$a$ 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    // The string_view picks the text overload; the two checks after the loop use the Json one,
    // where null gives "" and a number its digits.
    EXPECT_EQ(htmlToMd(std::string_view(c.html)), c.md);
  }
  EXPECT_EQ(htmlToMd(Json()), "");
  EXPECT_EQ(htmlToMd(Json(42)), "42");
}

TEST(VisibleInlineText, DropsMarksTargetsAndFormulas) {
  // Both spaces around the removed formula remain.
  EXPECT_EQ(visibleInlineText("Heat $Q$ flows"), "Heat  flows");
  EXPECT_EQ(visibleInlineText("**b** *i* `c` [label](http://x)"), "b i c label");
}

TEST(PlainTextForBlock, ByType) {
  EXPECT_EQ(plainTextForBlock("paragraph", {{"text", " <b>a</b> "}}), "**a**");
  EXPECT_EQ(plainTextForBlock("quote", {{"text", "q"}, {"caption", "c"}}), "q");
  // Items may be strings, maps with "content" or numbers; the blank one leaves no empty line.
  EXPECT_EQ(plainTextForBlock("list", {{"items", Json::array({"one", {{"content", "<i>two</i>"}}, "  ", 3})}}),
            "one\n*two*\n3");
  EXPECT_EQ(plainTextForBlock("list", {{"items", "not a list"}}), "");
  EXPECT_EQ(plainTextForBlock("code", {{"text", "x"}}), "");
}

TEST(BlockIdContaining, OnlyBlock) {
  Json doc = {{"blocks", Json::array({
                             {{"id", " p1 "}, {"type", "paragraph"}, {"data", {{"text", "Energy is <b>conserved</b>."}}}},
                             {{"id", "p2"}, {"type", "paragraph"}, {"data", {{"text", "Heat and work."}}}},
                             {{"id", "p3"}, {"type", "list"}, {"data", {{"items", Json::array({"heat and light"})}}}},
                             {{"type", "paragraph"}, {"data", {{"text", "Orphan phrase here."}}}},
                             "not a map",
                         })}};
  // The phrase matches across the <b> tag, and the id comes back trimmed. "heat and" fits p2 and
  // p3 once case is ignored, and an ambiguous phrase gives no id. Neither does a match in a block
  // without one.
  EXPECT_EQ(blockIdContaining(doc, "is conserved"), "p1");
  EXPECT_EQ(blockIdContaining(doc, "heat and"), std::nullopt);  // two blocks
  EXPECT_EQ(blockIdContaining(doc, "Orphan phrase"), std::nullopt);
  EXPECT_EQ(blockIdContaining(doc, "  "), std::nullopt);
  EXPECT_EQ(blockIdContaining(Json{{"blocks", 3}}, "x"), std::nullopt);
}

}  // namespace
}  // namespace plumo::desk
