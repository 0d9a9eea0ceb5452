/*
 * Checks the wording of dates, durations and countdowns against tables of input and expected text.
 * Each test first fixes the process time zone with ScopedZone, so results do not depend on the
 * machine. Where "now" matters, a fake clock is then set to a local wall time; the zone has to be
 * in force before that, because a stamp without an offset is read in it.
 */
#include "desk/format/formats.h"

#include <gtest/gtest.h>

#include "base/async/fake_scheduler.h"
#include "tests/desk/format/zone.h"

namespace plumo::desk {
namespace {

using test::ScopedZone;

// The fake clock at a local wall time of the zone in force.
async::FakeScheduler clockAt(const char* localStamp) {
  // Both results are dereferenced unchecked, so the stamp must be valid. Seconds become the
  // scheduler's milliseconds; 15:00 in Kolkata is 09:30 UTC.
  return async::FakeScheduler(static_cast<double>(*isoEpochSeconds(*parseIsoStamp(localStamp))) * 1000.0);
}

TEST(Formats, TheTableInKolkataAtThreeInTheAfternoon) {
  ScopedZone zone("Asia/Kolkata");
  auto clock = clockAt("2026-12-01T15:00:00");
  const CivilDate march5{2027, 3, 5};
  EXPECT_EQ(fmtDate(march5), "5 Mar 2027");
  EXPECT_EQ(iso(march5), "2027-03-05");
  EXPECT_EQ(iso(CivilDate{987, 1, 9}), "0987-01-09");
  EXPECT_EQ(localToday(clock), (CivilDate{2026, 12, 1}));

  // minsLabel shows a dash for zero or less, where hm below shows "0m".
  const std::pair<int64_t, const char*> mins[] = {{0, "\u2014"}, {-4, "\u2014"}, {30, "30 min"}, {60, "1 h"},
                                                  {90, "1 h 30 min"}, {120, "2 h"}};
  for (auto [m, want] : mins) EXPECT_EQ(minsLabel(m), want) << m;
  const std::pair<int64_t, const char*> hms[] = {{-5, "0m"}, {0, "0m"}, {45, "45m"}, {90, "1h 30m"}, {120, "2h"}};
  for (auto [m, want] : hms) EXPECT_EQ(hm(m), want) << m;
  // Weeks begin at 14 days and round to the nearest: 17 / 7 = 2.43 gives 2 and 18 / 7 = 2.57 gives
  // 3. Shorter and negative spans stay in days.
  const std::pair<int64_t, const char*> spans[] = {{0, "0 days"}, {1, "1 day"}, {13, "13 days"}, {14, "2 weeks"},
                                                   {17, "2 weeks"}, {18, "3 weeks"}, {21, "3 weeks"}, {-3, "-3 days"}};
  for (auto [n, want] : spans) EXPECT_EQ(weeksish(n), want) << n;
  EXPECT_EQ(unit(3, true), "0 weeks");
  EXPECT_EQ(unit(7, true), "1 week");
  // -10 / 7 = -1.43 rounds to -1, and only exactly 1 takes the singular.
  EXPECT_EQ(unit(-10, true), "-1 weeks");

  // A stamp with an offset shows its UTC day, not the day in Kolkata: 02:00+05:30 is 20:30 UTC on
  // the 4th. Text that is no valid date comes back unchanged.
  const std::pair<const char*, const char*> days[] = {
      {"2026-12-01T09:00:00", "1 Dec 2026"},        {"2026-03-05T23:30:00-02:00", "6 Mar 2026"},
      {"2026-03-05T02:00:00+05:30", "4 Mar 2026"},  {"2026-03-05", "5 Mar 2026"},
      {"soon", "soon"},                             {"", ""},
      {"2026-02-30", "2026-02-30"}};
  for (auto [text, want] : days) EXPECT_EQ(prettyDay(text), want) << text;

  // Today and tomorrow are less than a whole day away; the day after is one.
  const std::pair<const char*, const char*> labels[] = {{"2026-12-01", "1 Dec 2026 \u00b7 today"},
                                                        {"2026-12-02", "2 Dec 2026 \u00b7 today"},
                                                        {"2026-12-03", "3 Dec 2026 \u00b7 in 1 days"},
                                                        {"2026-12-30T12:00:00", "30 Dec 2026 \u00b7 in 28 days"},
                                                        {"2026-11-30", "30 Nov 2026"},
                                                        {"someday", "No target date"},
                                                        {"", "No target date"}};
  for (auto [text, want] : labels) EXPECT_EQ(dateLabel(std::string(text), clock), want) << text;
  EXPECT_EQ(dateLabel(std::nullopt, clock), "No target date");

  const std::pair<const char*, const char*> counts[] = {
      {"2026-12-01", "today"}, {"2026-12-02", "today"}, {"2026-12-03", "in 1 days"}, {"2026-11-30", "passed"}};
  for (auto [text, want] : counts) EXPECT_EQ(countdown(std::string(text), clock), want) << text;
  EXPECT_EQ(countdown(std::string("not a date"), clock), std::nullopt);
  EXPECT_EQ(countdown(std::nullopt, clock), std::nullopt);
}

TEST(Formats, AWeekStepIsSevenCalendarDaysAcrossTheClockChange) {
  ScopedZone zone("Europe/London");  // summer time ends on 25 October 2026
  // This week has 169 hours, so adding 7 × 24 hours to midnight on the 19th would end at 23:00 on
  // the 25th.
  EXPECT_EQ(iso(addDays(*isoDateOf("2026-10-19"), 7)), "2026-10-26");
  EXPECT_EQ(iso(addDays(*isoDateOf("2026-10-26"), -7)), "2026-10-19");
  EXPECT_EQ(iso(addDays(*isoDateOf("2026-12-28"), 7)), "2027-01-04");
  // The time of day is ignored, and the step passes over 29 February.
  EXPECT_EQ(iso(addDays(*isoDateOf("2024-02-26T10:00:00Z"), 7)), "2024-03-04");
  EXPECT_EQ(isoDateOf("week"), std::nullopt);
}

}  // namespace
}  // namespace plumo::desk
