// The caption pill, the turn-closing countdown and the bubbles on a headless root, on the fake
// clock; and the markdown the bubbles render.
#include <gtest/gtest.h>

#include "tutor/panel/closing_countdown.h"
#include "tutor/panel/markdown_text.h"
#include "tutor/panel/subtitle_bar.h"
#include "tutor/panel/tutor_bubbles.h"
#include "tests/tutor/panel/panel_fixture.h"
#include "ui/text.h"

namespace plumo::tutor::test {
namespace {

using async::Millis;

// ---- caption pill ----

class Caption : public ScreenTest {
 protected:
  // The tests also call this again on a pill already shown: the same text lets its scroll run on,
  // and a new text starts over.
  void bar(std::string text, bool visible, double maxWidth = 400, Millis duration = Millis(4000)) {
    show(ui::align(ui::Alignment::topLeft(),
                   subtitleBar({.text = std::move(text), .visible = visible, .duration = duration, .maxWidth = maxWidth})));
  }
  // Where the line starts, relative to the pill's left edge.
  double lineX(const std::string& text) {
    auto pill = find("subtitle bar", text);
    auto line = find("text", text);
    EXPECT_TRUE(pill && line) << root.semanticDump();
    // NAN makes the caller's comparison fail when either node is missing, instead of dereferencing
    // an empty optional.
    return pill && line ? line->rect.x - pill->rect.x : NAN;
  }
  // A line `extra` px wider than the inner width of a 400 px pill.
  static std::string lineWiderBy(double extra) {
    // The 36 is the padding of 18 on both sides. The line grows by whole words, so callers measure
    // the real overflow instead of taking it to be extra.
    std::string s = "w";
    while (subtitleTextWidth(s) < 400 - 36 + extra) s += " word";
    return s;
  }
};

TEST_F(Caption, ALineWiderThanThePillEndsItsOverflowToTheLeft) {
  const std::string line = lineWiderBy(200);
  const double overflow = subtitleOverflow(subtitleTextWidth(line), 400);
  ASSERT_GE(overflow, 200);
  ASSERT_LT(overflow, 206);
  bar(line, true);
  EXPECT_EQ(lineX(line), 18);
  settle(Millis(2000));
  // Half of the 4000 ms has passed, so half of the overflow has gone by: the scroll runs at an
  // even speed.
  EXPECT_NEAR(lineX(line), 18 - overflow / 2, 1);
  settle(Millis(2000));
  EXPECT_NEAR(lineX(line), 18 - overflow, 0.01);
  settle(Millis(5000));  // it rests at its end until the next line
  EXPECT_NEAR(lineX(line), 18 - overflow, 0.01);
}

TEST_F(Caption, ALineThatFitsStaysPut) {
  bar("Short line", true);
  settle(Millis(4000));
  EXPECT_EQ(lineX("Short line"), 18);
}

TEST_F(Caption, ANewLineRestartsTheScrollAtFullOpacityAndTheSameLineChangesNothing) {
  const std::string first = lineWiderBy(200), second = lineWiderBy(300);
  bar(first, true);
  settle(Millis(4000));
  bar(first, true);
  settle(Millis(1));
  // The first line overflows by at least 200, so at its end it lies beyond -190 from the start; a
  // restart would have put it back near 18.
  EXPECT_LT(lineX(first), 18 - 190);  // not restarted
  bar(second, true);
  EXPECT_EQ(lineX(second), 18);
  settle(Millis(2000));
  // This line overflows by at least 300, so halfway through it has moved about 150.
  EXPECT_LT(lineX(second), 18 - 100);
  // The pill never faded: its background is painted at once.
  auto img = root.render();
  auto pill = find("subtitle bar", second);
  ASSERT_TRUE(pill);
  // The top byte of the pixel is its alpha. Six pixels in lies within the 18 px padding, so the
  // background is sampled and not a letter.
  EXPECT_GE(img->pixel(static_cast<int>(pill->rect.x + 6), static_cast<int>(pill->rect.center().y)) >> 24, 200u);
}

TEST_F(Caption, FadesInAndOut) {
  bar("Hello", true);
  auto alphaAt = [&] {
    auto img = root.render();
    auto pill = find("subtitle bar", "Hello");
    // A pill that is gone counts as alpha 0, so the last check holds whether it is only
    // transparent or removed.
    return pill ? img->pixel(static_cast<int>(pill->rect.x + 6), static_cast<int>(pill->rect.center().y)) >> 24 : 0u;
  };
  EXPECT_EQ(alphaAt(), 0u);
  settle(Millis(300));
  EXPECT_GT(alphaAt(), 200u);
  bar("Hello", false);
  settle(Millis(300));
  EXPECT_EQ(alphaAt(), 0u);
}

TEST_F(Caption, PillWidthIsClampedAndAnEmptyLineTakesNoRoom) {
  // The width is held between 140 and 85 percent of the room: 2000 in 1000 gives 850. In a room of
  // 100 that share is only 85, and the lower limit of 140 wins even though the pill is then wider
  // than the room.
  EXPECT_EQ(subtitlePillWidth(100, 1280), 140);
  EXPECT_EQ(subtitlePillWidth(400, 1280), 400);
  EXPECT_EQ(subtitlePillWidth(2000, 1000), 850);
  EXPECT_EQ(subtitlePillWidth(400, 100), 140);
  bar("", true);
  EXPECT_FALSE(shows("subtitle bar"));
  bar("Hi", true, 90);
  ASSERT_TRUE(find("subtitle bar", "Hi"));
  EXPECT_EQ(find("subtitle bar", "Hi")->rect.width, 140);
}

// ---- turn-closing countdown ----

class Countdown : public ScreenTest {
 protected:
  void open() {
    ClosingSource s;
    s.read = [this] { return closing; };
    // Keeps the single listener and hands back the function that drops it, so set() finds none
    // once the overlay has unsubscribed.
    s.listen = [this](std::function<void()> l) {
      listener = std::move(l);
      return [this] { listener = nullptr; };
    };
    s.extendTurn = [this] {
      // Runs inside the tap, so the overlay is notified and must go while its own handler is still
      // on the stack.
      ++extended;
      set(TurnClosing::inactive());  // the audio clears the value at once
    };
    show(turnClosingOverlay(std::move(s)));
  }
  void set(TurnClosing c) {
    // Stored before the listener is called, because the overlay reads the value back through
    // s.read.
    closing = c;
    if (listener) listener();
    settle();
  }
  TurnClosing closing;
  std::function<void()> listener;
  int extended = 0;
};

TEST_F(Countdown, ShowsOnlyWhileActiveAndATapExtendsOnceAndRemovesIt) {
  open();
  EXPECT_FALSE(shows("countdown"));
  set({.active = true, .remainingMs = 3000});
  auto pill = find("countdown", kKeepTalking);
  ASSERT_TRUE(pill);
  // The view is 1280 by 800, so the pill is centred at 640 and measured up from 800.
  EXPECT_NEAR(pill->rect.bottom(), 800 - kClosingPillLift, 0.5);
  EXPECT_NEAR(pill->rect.center().x, 640, 0.5);
  tap("countdown", kKeepTalking);
  EXPECT_EQ(extended, 1);
  EXPECT_FALSE(shows("countdown"));
  set({.active = true, .remainingMs = 3000, .extended = true});
  EXPECT_TRUE(shows("countdown", kStillListening));
}

TEST(CountdownClockTest, RunsOverTheClampedTimeAndRestartsOnANewValue) {
  // The time is held between 1 and 60000 ms.
  EXPECT_EQ(countdownDuration(0), Millis(1));
  EXPECT_EQ(countdownDuration(4000), Millis(4000));
  EXPECT_EQ(countdownDuration(90000), Millis(60000));
  async::FakeScheduler clock;
  int ticks = 0;
  // The 90000 is cut to 60000, so the 30000 ms advanced below is exactly half and the ring stands
  // at 0.5.
  CountdownClock c(clock, 90000, [&] { ++ticks; });
  EXPECT_EQ(c.ring(), 1);
  clock.advance(Millis(30000));
  EXPECT_NEAR(c.ring(), 0.5, 1e-6);
  c.update(90000);  // the same value again: nothing
  EXPECT_NEAR(c.ring(), 0.5, 1e-6);
  // A different value starts a full ring again, now over 2000 ms; 1000 ms later it is at half, and
  // past the end it rests at 0.
  c.update(2000);
  EXPECT_EQ(c.ring(), 1);
  clock.advance(Millis(1000));
  EXPECT_NEAR(c.ring(), 0.5, 1e-6);
  clock.advance(Millis(5000));
  EXPECT_EQ(c.ring(), 0);
  EXPECT_GT(ticks, 0);
}

// ---- bubbles ----

class Bubbles : public ScreenTest {};

TEST_F(Bubbles, PromptCardLabelsItsKindAndReportsTheChosenIndex) {
  EXPECT_STREQ(promptCardLabel("quiz"), "QUICK CHECK");
  EXPECT_STREQ(promptCardLabel("learning_style"), "RUVO ASKS");
  std::vector<int> picked;
  app::RuvoPrompt p{.promptId = "", .kind = "quiz", .question = "2 + 2?", .choices = {"3", "4", "5", "22"}};
  show(ui::align(ui::Alignment::topLeft(),
                 ui::box({.width = 320, .child = ruvoPromptCard({.prompt = p, .onPick = [&](int i) { picked.push_back(i); }})})));
  EXPECT_TRUE(shows("text", "QUICK CHECK"));
  int options = 0;
  // The comparison adds 1 for each option and 0 for the rest.
  for (const auto& n : root.semantics()) options += n.role == "option";
  EXPECT_EQ(options, 4);
  tap("option", "5");
  EXPECT_EQ(picked, std::vector<int>{2});
}

TEST_F(Bubbles, QuestionIsCutAtThreeLines) {
  std::string many;
  for (int i = 0; i < 60; ++i) many += "again ";
  show(ui::align(ui::Alignment::topLeft(), ui::box({.width = 300, .child = myQuestionBubble(app::lightPalette, many)})));
  auto q = find("question");
  ASSERT_TRUE(q);
  ui::TextProps t;
  // The expected height comes from laying out the same text with a limit of three lines. Size and
  // line height must match the bubble's own, 28 is the padding across and 22 the padding down.
  t.text = "You: " + many;
  t.style.size = 13.5;
  t.style.lineHeight = 1.35;
  t.maxLines = 3;
  EXPECT_NEAR(q->rect.height, ui::TextLayout(t, 300 - 28).size().height + 22, 1);
}

TEST_F(Bubbles, TutorBubbleScrollsPastItsLimit) {
  std::string many;
  // Forty items are far more than the bubble can hold, so its height must stop exactly at the
  // limit.
  for (int i = 0; i < 40; ++i) many += "- point " + std::to_string(i) + "\n";
  show(ui::align(ui::Alignment::topLeft(),
                 ui::box({.width = 300, .child = tutorBubble(app::lightPalette, many, true)})));
  auto b = find("tutor bubble");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->rect.height, kTutorBubbleMaxHeight);
}

// ---- markdown ----

TEST(Markdown, InlineRuns) {
  using S = InlineStyle;
  // Markers inside a word count too, so snake_case_name loses its underscores. In **x* no double
  // marker closes the bold, so the first single star pairs with the last and the second star stays
  // as text.
  struct Case {
    std::string line;
    std::vector<InlineRun> runs;
  } cases[] = {
      {"a **b** c *d* e `f` g",
       {{"a ", S::plain}, {"b", S::bold}, {" c ", S::plain}, {"d", S::italic}, {" e ", S::plain}, {"f", S::code}, {" g", S::plain}}},
      {"**x*", {{"*x", S::italic}}},
      {"snake_case_name", {{"snake", S::plain}, {"case", S::italic}, {"name", S::plain}}},
      {"__bold__ and _it_", {{"bold", S::bold}, {" and ", S::plain}, {"it", S::italic}}},
      {"**a *b* c**", {{"a *b* c", S::bold}}},  // no nesting
      {"plain", {{"plain", S::plain}}},
  };
  for (const Case& c : cases) EXPECT_EQ(inlineRuns(c.line), c.runs) << c.line;
}

TEST(Markdown, LineKinds) {
  using K = MarkdownLineKind;
  // Blank lines at the start and end vanish, while one between lines becomes a gap. A heading has
  // one to three # and a blank after them. An indented dash stays a paragraph with its indent,
  // though blanks at the end of a line are cut. Numbered items keep their own number as the
  // marker.
  auto lines = markdownLines("\n\n# Title\n## Sub\n### Small\n#### Four\n#NoSpace\n- one\n* two\n12. twelve\n\n  - indented\ntext   \n\n");
  std::vector<MarkdownLine> expected = {
      {K::heading, 1, "", "Title"},  {K::heading, 2, "", "Sub"},       {K::heading, 3, "", "Small"},
      {K::paragraph, 0, "", "#### Four"}, {K::paragraph, 0, "", "#NoSpace"}, {K::item, 0, "\u2022", "one"},
      {K::item, 0, "\u2022", "two"}, {K::item, 0, "12.", "twelve"}, {K::gap, 0, "", ""},
      {K::paragraph, 0, "", "  - indented"}, {K::paragraph, 0, "", "text"},
  };
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(markdownLines("   \n ").empty());
}

}  // namespace
}  // namespace plumo::tutor::test
