/*
 * Words dates, minutes and day counts for the desk. Calendar steps go through chrono's day count,
 * while incoming text passes through parseIsoStamp and, where an instant is needed,
 * isoEpochSeconds. The present moment is taken from the scheduler that the caller passes in, so
 * results follow that clock. Text that is no date leads to an empty result, a fallback wording or
 * the text itself, depending on the function.
 */
#include "desk/format/formats.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace plumo::desk {
namespace {

// The month must be 1 to 12, since chrono leaves the conversion unspecified otherwise.
std::chrono::sys_days daysOf(const CivilDate& d) {
  return std::chrono::sys_days(std::chrono::year_month_day{std::chrono::year(d.year),
                                                           std::chrono::month(static_cast<unsigned>(d.month)),
                                                           std::chrono::day(static_cast<unsigned>(d.day))});
}

CivilDate civilOf(std::chrono::sys_days days) {
  std::chrono::year_month_day ymd(days);
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

int64_t nowSeconds(const async::Scheduler& clock) {
  return static_cast<int64_t>(std::floor(clock.epochMillis() / 1000.0));
}

}  // namespace

const char* monthAbbreviation(int month) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? kMonths[month - 1] : "";
}

std::string fmtDate(const CivilDate& d) {
  return std::to_string(d.day) + " " + monthAbbreviation(d.month) + " " + std::to_string(d.year);
}

std::string iso(const CivilDate& d) {
  char out[24];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", d.year, d.month, d.day);
  return out;
}

CivilDate addDays(const CivilDate& d, int64_t days) {
  // Going through a plain day count carries months and leap years and involves no clock changes:
  // 27 February 2027 plus 7 days is 6 March 2027.
  return civilOf(daysOf(d) + std::chrono::days(days));
}

std::optional<CivilDate> isoDateOf(std::string_view text) {
  auto s = parseIsoStamp(text);
  if (!s) return std::nullopt;
  return CivilDate{s->year, s->month, s->day};
}

CivilDate localToday(const async::Scheduler& clock) { return localDateOf(nowSeconds(clock)); }

std::string minsLabel(int64_t m) {
  if (m < 1) return "\u2014";
  if (m < 60) return std::to_string(m) + " min";
  if (m % 60 == 0) return std::to_string(m / 60) + " h";
  return std::to_string(m / 60) + " h " + std::to_string(m % 60) + " min";
}

std::string hm(int64_t m) {
  if (m < 1) return "0m";
  const int64_t h = m / 60, rest = m % 60;
  if (h == 0) return std::to_string(rest) + "m";
  if (rest == 0) return std::to_string(h) + "h";
  return std::to_string(h) + "h " + std::to_string(rest) + "m";
}

std::string unit(int64_t n, bool weeks) {
  if (weeks) {
    // Singular or plural is chosen after rounding: 10 days is 1.43 weeks and reads "1 week", 11
    // days is 1.57 and reads "2 weeks".
    const auto count = static_cast<int64_t>(std::llround(static_cast<double>(n) / 7.0));
    return std::to_string(count) + (count == 1 ? " week" : " weeks");
  }
  return std::to_string(n) + (n == 1 ? " day" : " days");
}

// 13 stays "13 days", 17 gives "2 weeks" (2.43) and 18 gives "3 weeks" (2.57).
std::string weeksish(int64_t n) { return unit(n, n > 13); }

std::string prettyDay(std::string_view text) {
  auto s = parseIsoStamp(text);
  if (!s) return std::string(text);
  CivilDate d{s->year, s->month, s->day};
  if (s->offsetMinutes) {
    auto t = isoEpochSeconds(*s);
    if (!t) return std::string(text);
    // "2026-03-05T23:30:00-02:00" is 01:30 UTC on the next day, so it reads "6 Mar 2026".
    // Flooring, unlike truncation, also gives the right day for instants before 1970.
    d = civilOf(std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(*t))));
  }
  return fmtDate(d);
}

std::optional<int64_t> daysFromNow(std::string_view text, const async::Scheduler& clock) {
  auto s = parseIsoStamp(text);
  if (!s) return std::nullopt;
  auto t = isoEpochSeconds(*s);
  if (!t) return std::nullopt;
  // At 15:00 on the target date itself, a date alone lies 54000 seconds back. 54000 / 86400
  // truncates to 0, so countdown() still says "today", where flooring would give -1 and "passed".
  return (*t - nowSeconds(clock)) / 86400;  // C++ division truncates toward zero
}

std::string dateLabel(const std::optional<std::string>& examDate, const async::Scheduler& clock) {
  auto s = examDate ? parseIsoStamp(*examDate) : std::nullopt;
  auto t = s ? isoEpochSeconds(*s) : std::nullopt;
  if (!t) return "No target date";
  // The date is the local one of the instant, so a stamp with an offset may show another day here
  // than in prettyDay, which uses UTC.
  const std::string date = fmtDate(localDateOf(*t));
  const int64_t days = (*t - nowSeconds(clock)) / 86400;
  if (days > 0) return date + " \u00b7 in " + std::to_string(days) + " days";
  if (days == 0) return date + " \u00b7 today";
  return date;
}

std::optional<std::string> countdown(const std::optional<std::string>& examDate, const async::Scheduler& clock) {
  auto days = examDate ? daysFromNow(*examDate, clock) : std::nullopt;
  if (!days) return std::nullopt;
  if (*days > 0) return "in " + std::to_string(*days) + " days";
  if (*days == 0) return "today";
  return "passed";
}

}  // namespace plumo::desk
