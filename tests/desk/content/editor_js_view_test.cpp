// The Editor.js lesson view, headless: its rules as tables, and the answer note and placeholders
// as the semantic list shows them.
#include "desk/content/editor_js_view.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "desk/content/askable_passage.h"
#include "desk/content/experiment_block.h"
#include "desk/content/inline_text.h"
#include "desk/content/marked_block.h"
#include "tests/desk/semantics.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/inline_box.h"
#include "ui/surface.h"

namespace plumo::desk {
namespace {

// Ids are trimmed, and an empty or repeated one is completed with its position in the list, not
// with a running count: the second "b" stands at index 4 and becomes "b#4".
TEST(EditorJsRules, FinalIds) {
  EXPECT_EQ(finalBlockIds({"a", "", "a", " b ", "b"}),
            (std::vector<std::string>{"a", "blk_1", "a#2", "b", "b#4"}));
}

// Levels are held between 1 and 6 and fractions are cut, so 3.7 gives 3. A missing level or one
// that is a string gives 2.
TEST(EditorJsRules, HeadingLevels) {
  struct Case {
    Json data;
    int level;
    double size;
  };
  // The rows with 1e300 matter because converting a double outside the range of int is undefined;
  // the limit has to apply before the conversion.
  const Case cases[] = {{{{"level", 0}}, 1, 28},    {{{"level", 9}}, 6, 17.5}, {Json::object(), 2, 23},
                        {{{"level", "3"}}, 2, 23},  {{{"level", 3.7}}, 3, 19.5}, {{{"level", 1e300}}, 6, 17.5},
                        {{{"level", -1e300}}, 1, 28}, {{{"level", 4}}, 4, 17.5}, {{{"level", 5}}, 5, 17.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.dump());
    EXPECT_EQ(headingLevel(c.data), c.level);
    // Compared exactly, which works because halves such as 17.5 have an exact binary form.
    EXPECT_EQ(headingSize(headingLevel(c.data)), c.size);
  }
}

TEST(EditorJsRules, ImageAddresses) {
  EXPECT_EQ(resolveImageUrl("/i.png", "http://h//"), "http://h/i.png");
  EXPECT_EQ(resolveImageUrl("/i.png", std::nullopt), "/i.png");
  EXPECT_EQ(resolveImageUrl("https://x/i.png", "http://h"), "https://x/i.png");
  // Scheme, host and port are kept, path and query are cut off. An address without a host has no
  // origin.
  const std::pair<std::string, std::optional<std::string>> origins[] = {
      {"https://learn.plumo.app", "https://learn.plumo.app"},
      {"http://127.0.0.1:8093/api/v1", "http://127.0.0.1:8093"},
      {"https://h?x=1", "https://h"},
      {"https://", std::nullopt},
      {"/relative", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [url, origin] : origins) EXPECT_EQ(urlOrigin(url), origin) << url;
  EXPECT_TRUE(isSvgUrl("https://h/PIC.SVG?v=2"));
  // Text that is no address is searched as a whole, so ".svg" counts in the middle of it.
  EXPECT_TRUE(isSvgUrl("not a url .svg here"));
  // In a real address the path alone decides: it ends in ".png", and the ".svg" in the query does
  // not count.
  EXPECT_FALSE(isSvgUrl("https://h/pic.png?x=.svg"));
}

TEST(EditorJsRules, QuizTitleAndOptions) {
  EXPECT_EQ(quizTitle(Json::object()), "Quiz");
  // The threshold is cut and not rounded: 60.9 reads as 60%.
  EXPECT_EQ(quizTitle({{"passingThreshold", 60.9}}), "Quiz · pass 60%");
  // A number too large for int stops at its largest value, 2147483647.
  EXPECT_EQ(quizTitle({{"passingThreshold", 1e300}}), "Quiz · pass 2147483647%");
  EXPECT_EQ(quizTitle({{"passingThreshold", "60"}}), "Quiz");
  // The question type wins over the options given: "x" is ignored and the two fixed answers are
  // used.
  EXPECT_EQ(quizOptions({{"questionType", "TRUE_FALSE"}, {"options", {{"options", {"x"}}}}}),
            (std::vector<std::string>{"True", "False"}));
  // HTML bold turns into the asterisk form that editorInlineSpans reads, and a number among the
  // options becomes text.
  EXPECT_EQ(quizOptions({{"options", {{"options", {"<b>a</b>", 2}}}}}), (std::vector<std::string>{"**a**", "2"}));
  EXPECT_EQ(optionLetter(0), "A");
  EXPECT_EQ(optionLetter(1), "B");
  // Index 9 would be J; the letters are held at H.
  EXPECT_EQ(optionLetter(9), "H");
}

TEST(InlineSpans, StylesAndFormulaSizes) {
  ui::TextStyle base;
  base.size = 0;  // no size of its own: formulas size from 15
  auto spans = editorInlineSpans("**b** *i* `c` [l](https://x) $$f$$ $g$ $\\foo$", base, app::lightPalette);
  // Seven styled pieces with six spaces between them make 13 spans, so the pieces sit at the even
  // indexes checked below.
  ASSERT_EQ(spans.size(), 13u);
  EXPECT_EQ(spans[0].weight, 700);
  EXPECT_EQ(spans[2].italic, true);
  EXPECT_EQ(spans[4].family, "monospace");
  EXPECT_EQ(spans[4].background, app::lightPalette.inkMuted.withOpacity(0.14));
  EXPECT_EQ(spans[6].color, app::lightPalette.accentDeep);
  EXPECT_TRUE(spans[6].underline);
  ASSERT_TRUE(spans[8].inlineBox);
  // A display formula is set 3 larger than its text and an inline one 1 larger: 15 gives 18 and
  // 16, and 20 gives 23 further down.
  EXPECT_EQ(spans[8].size, 18);
  ASSERT_TRUE(spans[10].inlineBox);
  EXPECT_EQ(spans[10].size, 16);
  // A formula outside the subset stays as its raw source in the base style.
  EXPECT_FALSE(spans[12].inlineBox);
  EXPECT_EQ(spans[12].text, "\\foo");
  ui::TextStyle sized;
  sized.size = 20;
  EXPECT_EQ(editorInlineSpans("$$f$$", sized, app::lightPalette)[0].size, 23);
}

TEST(InlineSpans, KeptRunsFollowPaletteSizeAndColour) {
  // The same text again gives the same runs only under the same palette, size and colour.
  ui::TextStyle st{.size = 17, .color = 0xFF101010};
  const std::string text = "[l](https://x) $x^2$";
  auto light = editorInlineSpans(text, st, app::lightPalette);
  // Equal pointers, not equal contents: the second call must hand back the very box of the first.
  EXPECT_EQ(editorInlineSpans(text, st, app::lightPalette)[2].inlineBox, light[2].inlineBox);
  auto dark = editorInlineSpans(text, st, app::darkPalette);
  EXPECT_EQ(light[0].color, app::lightPalette.accentDeep);
  EXPECT_EQ(dark[0].color, app::darkPalette.accentDeep);
  ui::TextStyle bigger = st;
  bigger.size = 30;
  auto big = editorInlineSpans(text, bigger, app::lightPalette);
  // The size is part of what the runs are kept by: text at 30 gives an inline formula at 31, not
  // the kept one made for 17.
  EXPECT_EQ(big[2].size, 31);
  EXPECT_GT(big[2].inlineBox->size.width, light[2].inlineBox->size.width);
  // The formula's colour is the paragraph's: another colour paints another box.
  ui::TextStyle red = st;
  red.color = 0xFFFF0000;
  // Paints the box on a blank surface and returns the last fully opaque pixel. Half-covered edges
  // are passed over because their stored colour is scaled by their alpha; with no opaque pixel the
  // result is 0.
  auto paintOf = [](const std::shared_ptr<const ui::InlineBox>& box) {
    ui::ImageSurface img(40, 40);
    ui::CairoContext cr(img.get());
    box->paint(cr.get());
    uint32_t inked = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x)
        if ((img.pixel(x, y) >> 24) == 0xFF) inked = img.pixel(x, y);
    return inked;
  };
  EXPECT_EQ(paintOf(editorInlineSpans(text, red, app::lightPalette)[2].inlineBox), 0xFFFF0000u);
  // Painted after the red one was made, so the box kept for the first colour must not have changed
  // with it.
  EXPECT_EQ(paintOf(light[2].inlineBox), 0xFF101010u);
}

// Members are built from top to bottom and destroyed in reverse, so the clock is there before the
// root that uses it and outlives it.
struct ViewTest : ::testing::Test {
  async::FakeScheduler clock{0};
  async::ScopedScheduler scoped{clock};
  ui::UiRoot root{clock};
  // Shared by the views of a test, so that a rebuilt view finds its blocks again by id.
  BlockKeys keys;

  // Sets the size before the content and flushes, so the semantic list is current on return. The
  // same root comes back each time: a second show() replaces what the first one put there.
  ui::UiRoot& show(ui::El e) {
    root.resize({800, 1600});
    root.setContent(std::move(e));
    root.flush();
    return root;
  }
  static Json para(const std::string& id, const std::string& text) {
    return {{"id", id}, {"type", "paragraph"}, {"data", {{"text", text}}}};
  }
  static Json header(const std::string& text, int level = 2) {
    return {{"type", "header"}, {"data", {{"level", level}, {"text", text}}}};
  }
};

// With splitSections the heading "Answers" starts a note that holds back what follows it. The
// paragraph before it stays readable.
TEST_F(ViewTest, AnswersWaitInTheNoteUntilRevealed) {
  Json doc = {{"blocks", Json::array({para("p", "Question here."), header("Answers"), para("s", "The secret answer.")})}};
  auto& r = show(editorJsView({.doc = doc, .blockKeys = &keys, .splitSections = true}));
  EXPECT_TRUE(test::shows(r, "Question here."));
  EXPECT_TRUE(test::shows(r, "Answers"));
  EXPECT_TRUE(test::shows(r, "Reveal"));
  EXPECT_TRUE(test::shows(r, "Hidden while you work. Try the questions first."));
  EXPECT_FALSE(test::shows(r, "The secret answer."));
  test::tap(r, *test::find(r, "text", "Reveal"));
  EXPECT_TRUE(test::shows(r, "The secret answer."));
  EXPECT_TRUE(test::shows(r, "Hide"));
  // The note keeps its state when the host rebuilds the view.
  r.setContent(editorJsView({.doc = doc, .blockKeys = &keys, .splitSections = true}));
  r.flush();
  EXPECT_TRUE(test::shows(r, "The secret answer."));
  test::tap(r, *test::find(r, "text", "Hide"));
  EXPECT_FALSE(test::shows(r, "The secret answer."));
  EXPECT_TRUE(keys.count("p"));
}

TEST_F(ViewTest, UntitledNoteAndNoSplit) {
  // The first heading has no text once its tag is gone. The "Hint" after it must still be shown.
  Json doc = {{"blocks", Json::array({header("<br>"), header("Hint"), para("x", "Hinted.")})}};
  auto& r = show(editorJsView({.doc = doc, .blockKeys = &keys, .splitSections = true}));
  EXPECT_TRUE(test::shows(r, "Hint"));
  // Without splitSections the same document shows its hint openly. This is the same root as r,
  // whose content is now replaced.
  auto& plain = show(editorJsView({.doc = doc, .blockKeys = &keys}));
  EXPECT_TRUE(test::shows(plain, "Hinted."));
  EXPECT_FALSE(test::shows(plain, "Reveal"));
}

TEST_F(ViewTest, BlocksOfEveryKind) {
  // The list is malformed in places: an empty item, a number among the questions, a block without
  // data and one that is a plain string. The rest must still be shown.
  Json doc = {{"blocks", Json::array({
                             {{"type", "list"}, {"data", {{"style", "ordered"}, {"items", Json::array({"one", "", "three"})}}}},
                             {{"type", "quiz"},
                              {"data",
                               {{"passingThreshold", 60},
                                {"questions", Json::array({{{"text", "Is it?"}, {"questionType", "TRUE_FALSE"}}, 7})}}}},
                             {{"type", "quote"}, {"data", {{"text", "Said."}, {"caption", ""}}}},
                             {{"type", "alert"}, {"data", {{"message", "Careful."}}}},
                             {{"type", "mystery"}, {"data", {{"text", "Fallback text."}}}},
                             {{"type", "mystery"}},
                             "not a block",
                             {{"type", "image"}, {"data", {{"caption", "No address"}}}},
                         })}};
  auto& r = show(editorJsView({.doc = doc, .blockKeys = &keys}));
  // The empty second item still takes its number, so "three" reads "3." and not "2.".
  for (const char* s : {"1.", "3.", "Quiz · pass 60%", "1. Is it?", "A.  ", "True", "B.  ", "False", "Said.", "Careful.",
                        "Fallback text."})
    EXPECT_TRUE(test::shows(r, s)) << s;
  // An image without an address is left out together with its caption.
  EXPECT_FALSE(test::shows(r, "No address"));
  // An empty caption must not leave its dash behind.
  EXPECT_FALSE(test::shows(r, "— "));
  // Blocks that are not a list give an empty view and no error.
  auto& empty = show(editorJsView({.doc = Json{{"blocks", "not a list"}}, .blockKeys = &keys}));
  EXPECT_TRUE(empty.semantics().empty());
}

TEST_F(ViewTest, PlaceholderHeights) {
  // Painted down to its height, nothing below: 180 while loading, 120 when failed.
  auto paintedTo = [&](bool loading) {
    root.resize({400, 400});
    // Placed at the top of a column, so that the placeholder keeps its own height and the rows
    // below it stay unpainted.
    root.setContent(ui::column({imagePlaceholder(app::lightPalette, loading, "")}, 0, ui::MainAlign::start,
                               ui::CrossAlign::stretch));
    root.flush();
    auto image = root.render();
    // Starts at -1 so that a blank picture gives a height of 0; with row 179 as the last one
    // painted the result is 180.
    int last = -1;
    for (int y = 0; y < 400; ++y)
      if ((image->pixel(200, y) >> 24) != 0) last = y;
    return last + 1;
  };
  EXPECT_EQ(paintedTo(true), 180);
  EXPECT_EQ(paintedTo(false), 120);
  root.setContent(imagePlaceholder(app::lightPalette, false, ""));
  root.flush();
  EXPECT_TRUE(test::shows(root, "Image"));
}

TEST_F(ViewTest, MarkedBlocksAreTintedAndBarredASentenceKeepsOnlyTheBar) {
  // On white: the bar's column and the tint beside it, by the block's marks and sentence entry.
  struct Case {
    const char* name;
    std::set<std::string> highlighted;
    std::map<std::string, std::string> sentences;
    bool bar, tint;
  };
  const app::MockPalette& pal = app::lightPalette;
  // The sentence entry counts in a marked block alone: there it replaces the tint and leaves the
  // bar, and without the mark it does nothing.
  const Case cases[] = {{"plain", {}, {}, false, false},
                        {"marked", {"p"}, {}, true, true},
                        {"marked with a sentence", {"p"}, {{"p", "Water boils."}}, true, false},
                        {"a sentence alone", {}, {{"p", "Water boils."}}, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root.resize({400, 200});
    // The white ground is painted under the view, so that a tint shows as any colour other than
    // white.
    root.setContent(ui::box({.decoration = {.color = 0xFFFFFFFF},
                             .child = editorJsView({.doc = {{"blocks", Json::array({para("p", "Water boils.")})}},
                                                    .blockKeys = &keys,
                                                    .highlighted = c.highlighted,
                                                    .sentences = c.sentences})}));
    root.flush();
    clock.advance(kMarkChange);  // marks that changed since the last case move to their new colours
    root.flush();
    auto image = root.render();
    // Three probes: the bar's column at x 1, the block's right side at 390, past the end of its
    // short text, and a point near the window's bottom, where the tint must have ended.
    uint32_t barPixel = image->pixel(1, 10), besideText = image->pixel(390, 10), belowBlock = image->pixel(390, 190);
    EXPECT_EQ(barPixel == pal.accentDeep.argb, c.bar) << std::hex << barPixel;
    EXPECT_EQ(besideText != 0xFFFFFFFFu, c.tint) << std::hex << besideText;
    EXPECT_EQ(belowBlock, 0xFFFFFFFFu);
  }
}

TEST_F(ViewTest, MarksAndTheImageFrameMoveToTheirNewColoursOverTheirDurations) {
  // On white: a pixel of the bar or of the frame, from the look before the change to the one after.
  const app::MockPalette& pal = app::lightPalette;
  const Json paragraph = {{"blocks", Json::array({para("p", "Water boils.")})}};
  const Json figure = {{"blocks", Json::array({{{"id", "f"}, {"type", "image"}, {"data", {{"url", "figure.png"}}}}})}};
  // Does nothing when called; the selection in the last case comes from selectedId.
  auto select = [](const std::string&, const std::string&) {};
  struct Case {
    const char* name;
    EditorJsViewProps before, after;
    ui::Point probe;
    uint32_t to;
    async::Millis duration;
  };
  const Case cases[] = {
      {"marking", {.doc = paragraph}, {.doc = paragraph, .highlighted = {"p"}}, {1, 10}, pal.accentDeep.argb, kMarkChange},
      {"unmarking", {.doc = paragraph, .highlighted = {"p"}}, {.doc = paragraph}, {1, 10}, 0xFFFFFFFF, kMarkChange},
      {"selecting a figure", {.doc = figure, .onSelectImage = select},
       {.doc = figure, .onSelectImage = select, .selectedId = "f"}, {9, 60}, pal.accent.argb,
       ExperimentBlock::kFrameChange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the view with the given props, as a host would, and reads one pixel. The clock does
    // not move in here, so time passes just where the test advances it.
    auto at = [&](EditorJsViewProps props) {
      props.blockKeys = &keys;
      root.setContent(ui::box({.decoration = {.color = 0xFFFFFFFF}, .child = editorJsView(std::move(props))}));
      root.flush();
      return root.render()->pixel(int(c.probe.x), int(c.probe.y));
    };
    root.resize({400, 200});
    // The empty page takes down the last case's view, so that the next one starts settled and not
    // in the middle of a change.
    root.setContent(ui::box({}));
    root.flush();
    const uint32_t from = at(c.before);
    // If the two looks had the same colour at this point, the halfway checks could not tell
    // anything.
    ASSERT_NE(from, c.to);
    // No time has passed since the change, so the old colour must still be there.
    EXPECT_EQ(at(c.after), from) << "the change jumped";
    clock.advance(c.duration / 2);
    // This also rebuilds the view in mid-change, which must not start the move over: the second
    // half has to be enough to reach the end.
    const uint32_t halfway = at(c.after);
    EXPECT_NE(halfway, from);
    EXPECT_NE(halfway, c.to);
    clock.advance(c.duration / 2);
    EXPECT_EQ(at(c.after), c.to) << std::hex << at(c.after);
  }
}

TEST_F(ViewTest, AskAboutThisShowsOnlyWhileThePointerRestsOnAPassage) {
  std::vector<std::pair<std::string, std::string>> asked;
  Json doc = {{"blocks", Json::array({para("p", "Heat flows from <b>hot</b> to cold."), para("q", "Far below.")})}};
  auto& r = show(editorJsView({.doc = doc, .blockKeys = &keys,
                               .onAskPassage = [&](const std::string& id, const std::string& text) { asked.emplace_back(id, text); }}));
  // Found by its text without the tags, the same form in which the passage is later handed to the
  // callback.
  auto passage = test::find(r, "text", "Heat flows from hot to cold.");
  ASSERT_TRUE(passage) << r.semanticDump();
  // Not pointed at: nothing over the passage's bottom right, where the action would be.
  EXPECT_FALSE(test::shows(r, "Ask about this"));
  const ui::Rect block = passage->rect;
  // A press and release where the action would lie must do nothing while it is hidden, so it may
  // not take taps unseen.
  test::pointerAt(r, ui::PointerPhase::down, {790, block.y + block.height - 4});
  test::pointerAt(r, ui::PointerPhase::up, {790, block.y + block.height - 4});
  EXPECT_TRUE(asked.empty());

  test::pointerAt(r, ui::PointerPhase::hover, test::centreOf(*passage));
  // The first flush lets the hover start the fade at the present time; then the clock moves on,
  // and the second flush shows the end of it.
  r.flush();
  clock.advance(kPassageFade);
  r.flush();
  auto action = test::find(r, "button", "Ask about this");
  ASSERT_TRUE(action) << r.semanticDump();
  EXPECT_GE(action->rect.y, block.y + block.height - kPassageRowHeight - 1) << "the row lies over the passage's bottom";
  test::tap(r, *action);
  // An ASSERT, because the next line reads the first entry.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (std::pair<std::string, std::string>{"p", "Heat flows from hot to cold."}));

  // Over the other passage: the first one's action fades away, the other's shows.
  test::pointerAt(r, ui::PointerPhase::hover, test::centreOf(*test::find(r, "text", "Far below.")));
  r.flush();
  clock.advance(kPassageFade);
  r.flush();
  // Counted and not just looked for: two rows, one of them left over from the first passage, would
  // pass a plain shows().
  int actions = 0;
  for (const auto& n : r.semantics()) actions += n.label == "Ask about this";
  EXPECT_EQ(actions, 1);
}

}  // namespace
}  // namespace plumo::desk
