// How the desk words dates, minutes and spans of days. Counts of days run from the scheduler's
// wall clock in the process's zone; dates go to the learning service as ISO dates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/scheduler.h"
#include "desk/format/iso_time.h"

namespace plumo::desk {

// "Jan" … "Dec" for 1 … 12.
const char* monthAbbreviation(int month);

// 5 March 2027 → "5 Mar 2027".
std::string fmtDate(const CivilDate& d);
// 5 March 2027 → "2027-03-05".
std::string iso(const CivilDate& d);
// The calendar date `days` after `d` (before, when negative); a week is 7 calendar days.
CivilDate addDays(const CivilDate& d, int64_t days);
// The date of an ISO date or stamp as written (its own fields, no zone applied).
std::optional<CivilDate> isoDateOf(std::string_view text);
// The local date of the scheduler's now.
CivilDate localToday(const async::Scheduler& clock);

// Minutes as the goals panel writes them: 0 "—", 30 "30 min", 120 "2 h", 90 "1 h 30 min".
std::string minsLabel(int64_t minutes);
// Minutes as the today panel writes them: below 1 "0m", 45 "45m", 120 "2h", 90 "1h 30m".
std::string hm(int64_t minutes);
// n days, or in weeks (n ÷ 7 rounded half away from zero): "1 day", "13 days", "2 weeks".
std::string unit(int64_t n, bool weeks);
// Days, from 14 on in weeks.
std::string weeksish(int64_t n);

// A service date as "5 Mar 2026": a stamp without a zone by its own date, one with "Z" or an
// offset by its UTC date; text that is no date comes back unchanged.
std::string prettyDay(std::string_view text);

// Whole days from now to the stamp (a date alone: its local midnight), truncated toward zero;
// none when the text is empty or no date.
std::optional<int64_t> daysFromNow(std::string_view text, const async::Scheduler& clock);
// A goal's target date: "5 Mar 2027 · in 12 days", "… · today", the date alone once passed,
// "No target date" when missing or no date.
std::string dateLabel(const std::optional<std::string>& examDate, const async::Scheduler& clock);
// The countdown of a goal row: "in 12 days", "today", "passed"; none without a date.
std::optional<std::string> countdown(const std::optional<std::string>& examDate, const async::Scheduler& clock);

}  // namespace plumo::desk
