/*
 * Checks reading ISO stamps into fields, turning them into epoch seconds, and turning those back
 * into a calendar day. An offset in the text fixes the instant by itself; without one the process
 * zone decides, so tests that rely on it hold a ScopedZone. Parsing and range checks come first,
 * then the conversions that build on them.
 */
#include "desk/format/iso_time.h"

#include <gtest/gtest.h>

#include "tests/desk/format/zone.h"

namespace plumo::desk {
namespace {

using test::ScopedZone;

TEST(IsoStamp, ReadsDatesTimesFractionsAndOffsets) {
  struct Case {
    const char* text;
    IsoStamp want;
  };
  // The last two fields tell whether a time was given and the offset in minutes: +05:30 is 330,
  // and Z is 0, which differs from no offset at all. Fractions are dropped, not rounded.
  const Case cases[] = {
      {"2026-12-01", {2026, 12, 1, 0, 0, 0, false, std::nullopt}},
      {"2026-12-01T09:05", {2026, 12, 1, 9, 5, 0, true, std::nullopt}},
      {"2026-12-01T09:05:07", {2026, 12, 1, 9, 5, 7, true, std::nullopt}},
      {"2026-12-01 09:05:07.123456", {2026, 12, 1, 9, 5, 7, true, std::nullopt}},
      {"2026-12-01T09:05:07,5Z", {2026, 12, 1, 9, 5, 7, true, 0}},
      {"2026-12-01T09:05:07z", {2026, 12, 1, 9, 5, 7, true, 0}},
      {"2026-03-05T23:30:00-02:00", {2026, 3, 5, 23, 30, 0, true, -120}},
      {"2026-03-05T23:30:00+05:30", {2026, 3, 5, 23, 30, 0, true, 330}},
      {"2026-03-05T23:30+0530", {2026, 3, 5, 23, 30, 0, true, 330}},
      {"2026-03-05T23:30:00-03", {2026, 3, 5, 23, 30, 0, true, -180}},
      {"2024-02-29", {2024, 2, 29, 0, 0, 0, false, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseIsoStamp(c.text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(IsoStamp, GarbageAndOutOfRangeFieldsAreNone) {
  // Besides missing digits and trailing text, this refuses an offset on a bare date, 29 February
  // in a common year, second 60, and a full-width digit, since only ASCII digits count.
  for (const char* text : {"", "soon", "2026", "2026-12", "2026-1-01", "2026/12/01", "2026-12-01x", "2026-12-01T",
                           "2026-12-01T9:00", "2026-12-01T09", "2026-12-01T09:00:", "2026-12-01T09:00:00.",
                           "2026-12-01T09:00:00+", "2026-12-01T09:00:00+5", "2026-12-01T09:00:00+05:3",
                           "2026-12-01T09:00:00ZZ", " 2026-12-01", "2026-12-01Z", "2026-13-01", "2026-00-10",
                           "2026-12-32", "2026-12-00", "2025-02-29", "2026-04-31", "2026-12-01T24:00",
                           "2026-12-01T23:60", "2026-12-01T23:59:60", "2026-12-01T09:00+24:00",
                           "2026-12-01T09:00+05:60", "２026-12-01"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseIsoStamp(text).has_value());
  }
}

// The text must be a valid stamp, as nothing is checked here. A bare one is read in the zone in
// force at the call.
int64_t epoch(const char* text) { return *isoEpochSeconds(*parseIsoStamp(text)); }

TEST(IsoStamp, OffsetsPlaceTheInstantAndBareStampsReadInTheProcessZone) {
  ScopedZone zone("Asia/Kolkata");
  EXPECT_EQ(epoch("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(epoch("2026-03-05T23:30:00-02:00"), epoch("2026-03-06T01:30:00Z"));
  EXPECT_EQ(epoch("2027-03-05T15:00:00"), epoch("2027-03-05T09:30:00Z"));
  // A bare date means local midnight, which in Kolkata is 18:30 UTC the day before.
  EXPECT_EQ(epoch("2027-03-05"), epoch("2027-03-04T18:30:00Z"));
  EXPECT_EQ(epoch("1969-12-31T23:59:59Z"), -1);
  EXPECT_EQ(epoch("1970-01-01T05:29:59"), -1);  // mktime's failure value, yet a real second
}

TEST(IsoStamp, BareStampsFollowSummerTime) {
  ScopedZone zone("Europe/London");
  // London is an hour ahead of UTC in July and level with it in December, so the offset must come
  // from the stamp's own date.
  EXPECT_EQ(epoch("2026-07-01T12:00:00"), epoch("2026-07-01T11:00:00Z"));
  EXPECT_EQ(epoch("2026-12-01T12:00:00"), epoch("2026-12-01T12:00:00Z"));
}

TEST(IsoStamp, LocalDateOfIsTheZonesCalendarDay) {
  const int64_t t = epoch("2026-03-05T23:30:00-02:00");  // 01:30 UTC on the 6th
  {
    // The braces end each zone before the next begins. The same instant is 07:00 on the 6th in
    // Kolkata and 17:30 on the 5th in Los Angeles.
    ScopedZone zone("Asia/Kolkata");
    EXPECT_EQ(localDateOf(t), (CivilDate{2026, 3, 6}));
  }
  {
    ScopedZone zone("America/Los_Angeles");
    EXPECT_EQ(localDateOf(t), (CivilDate{2026, 3, 5}));
  }
  ScopedZone zone("Asia/Kolkata");
  // With 5:30 added this is 23:59:59, the last second of the year; the next one starts 2027.
  EXPECT_EQ(localDateOf(epoch("2026-12-31T18:29:59Z")), (CivilDate{2026, 12, 31}));
  EXPECT_EQ(localDateOf(epoch("2026-12-31T18:30:00Z")), (CivilDate{2027, 1, 1}));
}

}  // namespace
}  // namespace plumo::desk
