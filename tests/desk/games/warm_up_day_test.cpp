// The warm-up of the day: whole days to local midnight, in the process's time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ctime>
#include <string>

#include "base/async/fake_scheduler.h"
#include "desk/games/warm_ups.h"
#include "tests/desk/games/zone.h"

namespace plumo::desk {
namespace {

using test::kKolkataMidnight;
using ZoneTest = test::KolkataZone;

TEST_F(ZoneTest, AlternatesExactlyAtLocalMidnight) {
  struct Case {
    double at;
    long long day;
    const char* title;
    const char* tagline;
  };
  const Case cases[] = {
      {kKolkataMidnight - 1, 19722, "Number slide", "2-minute focus"},
      {kKolkataMidnight, 19723, "Steady hand", "90-second warm-up"},
      {kKolkataMidnight + 86'400'000 - 1, 19723, "Steady hand", "90-second warm-up"},
      {kKolkataMidnight + 86'400'000, 19724, "Number slide", "2-minute focus"},
      // Before 05:30 local the UTC date is still the one before.
      {kKolkataMidnight - 5.5 * 3'600'000 - 1, 19722, "Number slide", "2-minute focus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(localDayNumber(c.at), c.day);
    async::FakeScheduler clock(c.at);
    const WarmUp& w = warmUpOfTheDay(clock);
    EXPECT_EQ(w.title, c.title);
    EXPECT_EQ(w.tagline, c.tagline);
    // The catalogue's own entry.
    EXPECT_TRUE(&w == &kWarmUps()[0] || &w == &kWarmUps()[1]);
  }
}

TEST(WarmUps, CatalogueInOrder) {
  ASSERT_EQ(kWarmUps().size(), 2u);
  EXPECT_EQ(kWarmUps()[0].id, "number_slide");
  EXPECT_EQ(kWarmUps()[0].blurb, "A quick puzzle to settle your mind.");
  EXPECT_EQ(kWarmUps()[1].id, "steady_hand");
  EXPECT_EQ(kWarmUps()[1].blurb, "Trace the figure \u2014 warm up your writing hand.");
}

TEST(WarmUps, OnlyAFlingCountsAsASwipe) {
  EXPECT_EQ(swipeVelocity(0, async::Millis(0)), 0);
  EXPECT_EQ(swipeVelocity(30, async::Millis(0)), 0);      // too slow
  EXPECT_EQ(swipeVelocity(900, async::Millis(200)), 0);   // rested before the lift
  EXPECT_EQ(swipeVelocity(-900, async::Millis(16)), -900);
  EXPECT_EQ(swipeVelocity(900, async::Millis(40)), 900);
}

}  // namespace
}  // namespace plumo::desk
