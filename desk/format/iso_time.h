// The desk's one reader of ISO-8601 stamps ("2026-12-01", "2026-12-01T09:00:00.5-02:00"): the
// learning service sends both dates alone and full stamps. A stamp without an offset is wall
// time in the process's zone (TZ), as is every local date the desk shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace plumo::desk {

struct IsoStamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool hasTime = false;
  std::optional<int> offsetMinutes;  // "Z" → 0; none → the process's zone
  bool operator==(const IsoStamp&) const = default;
};

// Every field checked (a 30 February is none); a fraction of a second is read and dropped.
std::optional<IsoStamp> parseIsoStamp(std::string_view text);

// Seconds since the epoch; a stamp without an offset is read in the process's zone, a date alone
// at its local midnight. None when the wall time cannot be placed.
std::optional<int64_t> isoEpochSeconds(const IsoStamp& s);

struct CivilDate {
  int year = 0, month = 0, day = 0;
  bool operator==(const CivilDate&) const = default;
  auto operator<=>(const CivilDate&) const = default;
};

// The local calendar date of an instant, in the process's zone.
CivilDate localDateOf(int64_t epochSeconds);

}  // namespace plumo::desk
