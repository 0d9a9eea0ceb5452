// The coach's words: the reveal line, the shortcuts, the summary and the margin.
#include "desk/coach/coach_texts.h"

#include <gtest/gtest.h>

namespace plumo::desk {
namespace {

// The order of the rules is what counts. The first row is also a -1 and also right, yet reads
// "Checking…"; the second is right, yet its -1 gives "Let's work it out."
TEST(CoachTexts, RevealLineTakesTheFirstRuleThatApplies) {
  struct Case {
    bool grading, mcq;
    std::optional<int64_t> chosen;
    bool right;
    RevealKind kind;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {true, true, -1, true, RevealKind::checking, "Checking…"},
           {false, true, -1, true, RevealKind::workItOut, "Let's work it out."},
           {false, true, 1, true, RevealKind::correct, "Correct!"},
           {false, true, 1, false, RevealKind::notQuite, "Not quite — here's why."},
           {false, false, -1, false, RevealKind::workedSolution, "Here's the worked solution."},
       }) {
    RevealLine l = revealLine(c.grading, c.mcq, c.chosen, c.right);
    EXPECT_EQ(l.kind, c.kind) << c.text;
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(l.text, c.text);
  }
}

TEST(CoachTexts, OneFittingShortcutThenTheTwoAlways) {
  struct Case {
    std::optional<int64_t> choice;
    std::optional<bool> correct;
    const char* first;
  };
  for (const Case& c : std::vector<Case>{{-1, true, "Where do I start?"},
                                         {1, true, "Why does that work?"},
                                         {1, false, "Why is mine wrong?"},
                                         {std::nullopt, std::nullopt, "Explain this one"}}) {
    app::QuestionAttempt r;
    r.choice = c.choice;
    r.correct = c.correct;
    auto chips = discussChips(r);
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[0].label, c.first);
    EXPECT_EQ(chips[1].message, "Show me another way to solve it.");
    EXPECT_EQ(chips[2].message, "Give me a similar question to try.");
  }
}

TEST(CoachTexts, Summary) {
  // The fields are right, unsure, skipped and total, in this order.
  SessionCounts some{2, 1, 1, 4};
  EXPECT_EQ(summaryLine(some), "2 right · 1 you flagged as unsure · 1 skipped, out of 4.");
  EXPECT_EQ(summaryWaiting(some), "The one you skipped is still waiting in this topic.");
  EXPECT_EQ(summaryEyebrow(some), "Session ended");
  // With none skipped the skipped part drops out of the line, while a zero for unsure stays in it.
  SessionCounts none{3, 0, 0, 3};
  EXPECT_EQ(summaryLine(none), "3 right · 0 you flagged as unsure, out of 3.");
  EXPECT_EQ(summaryWaiting(none), "");
  EXPECT_EQ(summaryEyebrow(none), "Session complete");
  // More than one skipped takes the number and the plural.
  EXPECT_EQ(summaryWaiting({0, 0, 3, 3}), "The 3 you skipped are still waiting in this topic.");
}

TEST(CoachTexts, MarginGrowsWithTheWindow) {
  EXPECT_DOUBLE_EQ(coachMargin(1536), 136);
  EXPECT_DOUBLE_EQ(coachMargin(768), 78);
}

}  // namespace
}  // namespace plumo::desk
