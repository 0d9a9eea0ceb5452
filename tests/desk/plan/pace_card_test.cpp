// The pace card: its wording table and what it shows, rendered headless.
#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "desk/plan/plan_logic.h"
#include "desk/plan/plan_windows.h"
#include "tests/desk/semantics.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

// Feeds hand-made pace records to the wording functions and to the rendered card, and compares the
// exact text. The table and reserve tests call the functions directly. The last two mount the card
// in a headless root, look for its labels and count the callbacks its levers make. This helper
// sets the fields the table varies and leaves the rest at their defaults.
app::DremaPace pace(std::string verdict, int64_t spare = 0, int64_t remaining = 0, int64_t history = 0) {
  app::DremaPace p;
  p.verdict = std::move(verdict);
  p.spareDays = spare;
  p.remainingTopics = remaining;
  p.historyDays = history;
  return p;
}

TEST(PaceCard, VerdictTable) {
  const app::MockPalette& pal = app::lightPalette;
  struct Case {
    app::DremaPace pace;
    const char* label;
    ui::Color tint;
    const char* sentence;
  };
  // Label and tint follow the verdict, while the sentence also uses the numbers. Ten days stay in
  // days and 14 become 2 weeks; weeks are rounded to the nearest, so 17 / 7 = 2.43 gives 2 and 18
  // / 7 = 2.57 gives 3. The unlisted verdict in the last row takes the label and tint of "unknown"
  // but the sentence about spare days.
  const Case cases[] = {
      {pace("ahead", -3, 4), "Ahead", pal.teal, "4 topics left, with -3 days spare before revision starts."},
      {pace("on_track", 14, 1), "On track", pal.teal, "1 topic left, with 2 weeks spare before revision starts."},
      {pace("behind", -10), "Behind", kWarningRed,
       "At this rate the last topic lands 10 days after new material was meant to end."},
      {pace("behind", -17), "Behind", kWarningRed,
       "At this rate the last topic lands 2 weeks after new material was meant to end."},
      {pace("behind", -18), "Behind", kWarningRed,
       "At this rate the last topic lands 3 weeks after new material was meant to end."},
      {pace("stalled", 0, 1), "Stopped", kWarningRed, "Nothing new covered in a fortnight, with 1 topic to go."},
      {pace("stalled", 0, 0), "Stopped", kWarningRed, "Nothing new covered in a fortnight, with 0 topics to go."},
      {pace("complete"), "All covered", pal.teal, "Every topic is covered. What is left is keeping it."},
      {pace("unknown", 0, 0, 1), "Too early to say", pal.inkMuted,
       "This plan is new. Give it a fortnight and I can tell you where your pace lands."},
      {pace("unknown", 0, 0, 2), "Too early to say", pal.inkMuted,
       "Not enough yet to project \u2014 2 days of this plan so far, and a guess off that would be worse than nothing."},
      {pace("surprising", 0, 3), "Too early to say", pal.inkMuted,
       "3 topics left, with 0 days spare before revision starts."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pace.verdict + " " + std::to_string(c.pace.spareDays));
    EXPECT_EQ(paceLabel(c.pace.verdict), c.label);
    EXPECT_EQ(paceTint(c.pace.verdict, pal), c.tint);
    EXPECT_EQ(paceSentence(c.pace), c.sentence);
  }
  EXPECT_EQ(daysLeftText(1), "1 days left");
  // Zero and negative counts share one text.
  EXPECT_EQ(daysLeftText(0), "exam passed");
  EXPECT_EQ(daysLeftText(-4), "exam passed");
  // The sign turns into the word "over", and the number is shown without it.
  EXPECT_EQ(spareChipText(-10), "10 days over");
  EXPECT_EQ(spareChipText(21), "3 weeks spare");
  EXPECT_EQ(rateText(3), "3");
  // 2.25 is exact in binary, so it is a true tie at one decimal and goes to the even digit, 2.2. A
  // whole rate shows no decimal.
  EXPECT_EQ(rateText(2.25), "2.2");
}

TEST(PaceCard, ReserveLines) {
  app::DremaPace p;
  p.revisionReserveDays = 21;
  p.revisionReserveDaysLeft = 0;
  EXPECT_EQ(reserveLine(p), "Revision reserve down to nothing, from 3 weeks. Falling behind is spent out of revision.");
  p.revisionReserveDaysLeft = 3;
  // The days left are told in weeks here, and 3 / 7 comes to 0. The word "nothing" is kept for
  // exactly zero days.
  EXPECT_EQ(reserveLine(p), "Revision reserve down to 0 weeks, from 3 weeks. Falling behind is spent out of revision.");
  p.revisionReserveDays = 10;
  // The flag decides the sentence: three days left are still set, yet they are not mentioned.
  p.revisionReserveIntact = true;
  EXPECT_EQ(reserveLine(p), "Revision reserve intact \u2014 10 days held back for revision and mocks.");
}

// The root refers to the clock, so the clock is declared first and outlives it.
struct Rendered {
  async::FakeScheduler clock;
  ui::UiRoot root{clock};
  explicit Rendered(ui::El el) {
    root.resize({640, 900});
    root.setContent(std::move(el));
    root.flush();
  }
  bool shows(const std::string& s) { return test::shows(root, s); }
};

TEST(PaceCard, AnExamDateNotTheStudentsIsAnInertLever) {
  app::DremaPace p = pace("behind", -10);
  // A plain date and a full timestamp must both show as a day. 21 November to 1 December is ten
  // days, in step with the spare of -10.
  p.projectedFinish = "2026-12-01";
  p.newMaterialEnds = "2026-11-21T10:00:00Z";
  int later = 0, ruvo = 0;
  Rendered fixed(paceCard({.pace = p, .examFixed = true, .onLaterDate = [&] { ++later; }, .onTellRuvo = [&] { ++ruvo; }}));
  auto dead = test::find(fixed.root, "button disabled", "A later exam date \u2014 not yours to move");
  ASSERT_TRUE(dead);
  // A handler is passed, so a count of zero comes from examFixed and not from a missing callback.
  test::tap(fixed.root, *dead);
  EXPECT_EQ(later, 0);
  EXPECT_TRUE(fixed.shows("10 days over"));
  EXPECT_TRUE(fixed.shows("1 Dec 2026"));
  EXPECT_TRUE(fixed.shows("21 Nov 2026"));
  test::tap(fixed.root, *test::find(fixed.root, "button", "Tell Ruvo what happened"));
  EXPECT_EQ(ruvo, 1);

  // Without examFixed the same lever is live under a shorter label. The counter is still zero from
  // the first card, so one tap makes it 1.
  Rendered open(paceCard({.pace = p, .onLaterDate = [&] { ++later; }}));
  test::tap(open.root, *test::find(open.root, "button", "A later date"));
  EXPECT_EQ(later, 1);
}

TEST(PaceCard, NoProjectionShowsRatesOnlyAndNoLeversWhenOnCourse) {
  app::DremaPace p = pace("on_track", 5, 3);
  p.requiredPerWeek = 4;
  p.actualPerWeek14 = 4;
  Rendered card(paceCard({.pace = p}));
  EXPECT_TRUE(card.shows("Required from here"));
  // The seven-day rate was never set, so its default of zero is shown next to the 14-day rate.
  EXPECT_TRUE(card.shows("last 7: 0"));
  // No projected finish was given, so its row is left out instead of shown empty.
  EXPECT_FALSE(card.shows("Projected finish"));
  EXPECT_FALSE(card.shows("Three things change this"));
  EXPECT_FALSE(test::find(card.root, "button", "More hours a week"));
}

}  // namespace
}  // namespace plumo::desk
