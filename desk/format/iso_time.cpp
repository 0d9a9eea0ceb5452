/*
 * Reads ISO text into checked fields, places those fields on the epoch scale and turns an instant
 * back into a local date. The parser moves one index from left to right and accepts the text only
 * if it is used up exactly. Placing has two routes: a known offset is plain arithmetic in UTC,
 * while a stamp without one goes through the C library and the process's zone.
 */
#include "desk/format/iso_time.h"

#include <cerrno>
#include <chrono>
#include <ctime>

namespace plumo::desk {
namespace {

// The n digits at s[at..], or none when any is missing or not a digit.
std::optional<int> digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The bounds check comes first, so the parser may probe past the end and simply get false.
bool at(std::string_view s, size_t i, char c) { return i < s.size() && s[i] == c; }

}  // namespace

std::optional<IsoStamp> parseIsoStamp(std::string_view s) {
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  if (!year || !month || !day || !at(s, 4, '-') || !at(s, 7, '-')) return std::nullopt;
  IsoStamp out;
  out.year = *year, out.month = *month, out.day = *day;
  using namespace std::chrono;
  if (!year_month_day{std::chrono::year(*year), std::chrono::month(*month), std::chrono::day(*day)}.ok())
    return std::nullopt;
  size_t i = 10;
  if (i == s.size()) return out;
  if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return std::nullopt;
  auto h = digits(s, i + 1, 2), m = digits(s, i + 4, 2);
  if (!h || !m || !at(s, i + 3, ':') || *h > 23 || *m > 59) return std::nullopt;
  out.hour = *h, out.minute = *m, out.hasTime = true;
  // Steps over the separator and "HH:MM", from index 10 to 16. Seconds are optional from here on.
  i += 6;
  if (at(s, i, ':')) {
    auto sec = digits(s, i + 1, 2);
    if (!sec || *sec > 59) return std::nullopt;
    out.second = *sec;
    i += 3;
    if (at(s, i, '.') || at(s, i, ',')) {
      const size_t first = ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      if (i == first) return std::nullopt;
    }
  }
  if (at(s, i, 'Z') || at(s, i, 'z')) {
    out.offsetMinutes = 0;
    ++i;
  } else if (at(s, i, '+') || at(s, i, '-')) {
    const int sign = s[i] == '-' ? -1 : 1;
    auto oh = digits(s, i + 1, 2);
    if (!oh || *oh > 23) return std::nullopt;
    i += 3;
    int om = 0;
    // The minutes may be absent, or follow with or without a colon: "+05", "+0530" and "+05:30"
    // are all read.
    if (i < s.size()) {
      if (s[i] == ':') ++i;
      auto mm = digits(s, i, 2);
      if (!mm || *mm > 59) return std::nullopt;
      om = *mm;
      i += 2;
    }
    // The sign covers hours and minutes together, so "-02:30" is -(2 * 60 + 30) = -150.
    out.offsetMinutes = sign * (*oh * 60 + om);
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

std::optional<int64_t> isoEpochSeconds(const IsoStamp& s) {
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(s.year), std::chrono::month(static_cast<unsigned>(s.month)),
                           std::chrono::day(static_cast<unsigned>(s.day))};
  // IsoStamp is a plain struct that a caller can fill by hand, so the date is checked again.
  // mktime would otherwise quietly turn 30 February into a day in March.
  if (!ymd.ok()) return std::nullopt;
  if (s.offsetMinutes) {
    const int64_t days = sys_days(ymd).time_since_epoch().count();
    // Subtracting the offset leads to UTC: 09:00 at -02:00 is 32400 + 7200 = 39600 seconds into
    // the day, or 11:00.
    return days * 86400 + s.hour * 3600 + s.minute * 60 + s.second - int64_t{*s.offsetMinutes} * 60;
  }
  std::tm tm{};
  tm.tm_year = s.year - 1900, tm.tm_mon = s.month - 1, tm.tm_mday = s.day;
  // A tm_isdst of -1 makes mktime work out for itself whether summer time applies on that date.
  tm.tm_hour = s.hour, tm.tm_min = s.minute, tm.tm_sec = s.second, tm.tm_isdst = -1;
  errno = 0;
  const std::time_t local = std::mktime(&tm);
  // -1 is also one second before the epoch; mktime leaves errno set only on failure.
  if (local == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<int64_t>(local);
}

CivilDate localDateOf(int64_t epochSeconds) {
  const std::time_t t = static_cast<std::time_t>(epochSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace plumo::desk
