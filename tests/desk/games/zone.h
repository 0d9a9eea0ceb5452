// Runs a test in Kolkata's time zone (UTC+5:30), then restores the process's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace plumo::desk::test {

// 2024-01-02 00:00 in Kolkata: 2024-01-01 18:30 UTC, whose UTC day number (19723) is odd.
inline constexpr double kKolkataMidnight = 1704133800000.0;

struct KolkataZone : ::testing::Test {
  KolkataZone() {
    if (const char* tz = std::getenv("TZ")) saved = tz;
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
  }
  ~KolkataZone() override {
    if (saved) {
      setenv("TZ", saved->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved;
};

}  // namespace plumo::desk::test
