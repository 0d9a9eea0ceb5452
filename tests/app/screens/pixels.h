// Pixel checks for screens painted over a black backdrop.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace plumo::app::test {

inline ::testing::AssertionResult near(uint32_t actual, uint32_t expected, int tolerance = 2) {
  for (int shift = 0; shift < 32; shift += 8) {
    int a = (actual >> shift) & 0xFF, e = (expected >> shift) & 0xFF;
    if (std::abs(a - e) > tolerance)
      return ::testing::AssertionFailure() << std::hex << "0x" << actual << " vs 0x" << expected;
  }
  return ::testing::AssertionSuccess();
}

// `argb` at `opacity` over black.
inline uint32_t overBlack(uint32_t argb, double opacity) {
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8)
    out |= static_cast<uint32_t>(std::lround(((argb >> shift) & 0xFF) * opacity)) << shift;
  return out;
}

}  // namespace plumo::app::test
