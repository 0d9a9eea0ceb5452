// What a grab of plumo_shell's window shows of the notebook page: it fills the window's width
// below a 56 px bar, at scale width / 768, on paper with rules every 26 units and the margin at 58.
#pragma once

#include <array>
#include <cmath>

#include "tests/runner/x_window.h"

namespace plumo::xtest {

inline constexpr uint32_t kPaper = 0xFFF1EBDD, kRule = 0xFFDCD2BE, kMargin = 0xFFCBA69C;
inline constexpr int kViewTop = 56;
inline constexpr double kRuleSpacing = 26, kMarginX = 58;

inline double pageScale(const Shot& s) { return s.width / 768.0; }

// Paper minus each pixel of a run of `n` pixels, added up per channel (r, g, b). A thin line
// painted off the pixel grid is spread over neighbouring pixels; their darkening adds up to the
// line's width times (paper - line colour), so the sum pins both the colour and the place.
inline std::array<int, 3> darkening(const Shot& s, int x, int y, int dx, int dy, int n) {
  std::array<int, 3> sum{};
  for (int i = 0; i < n; ++i, x += dx, y += dy) {
    uint32_t c = s.at(x, y);
    for (int ch = 0; ch < 3; ++ch) {
      int shift = 16 - 8 * ch;
      sum[ch] += static_cast<int>((kPaper >> shift) & 0xFF) - static_cast<int>((c >> shift) & 0xFF);
    }
  }
  return sum;
}

inline bool coverageOf(const std::array<int, 3>& sum, uint32_t color, double width, int tolerance = 3) {
  for (int ch = 0; ch < 3; ++ch) {
    int shift = 16 - 8 * ch;
    double want = width * (static_cast<int>((kPaper >> shift) & 0xFF) - static_cast<int>((color >> shift) & 0xFF));
    if (std::abs(sum[ch] - want) > tolerance) return false;
  }
  return true;
}

// Window row of the centre of rule k (k = 1 is the first, 26 units below the page top).
inline double ruleCentre(const Shot& s, int k) { return kViewTop + k * kRuleSpacing * pageScale(s); }

// Rule k, one pixel wide, crosses column x: the four rows around its centre hold exactly its ink.
inline bool ruleAt(const Shot& s, int k, int x) {
  int row = static_cast<int>(std::floor(ruleCentre(s, k)));
  return coverageOf(darkening(s, x, row - 2, 0, 1, 4), kRule, 1.0);
}

// The margin line, 1.5 pixels wide, crosses row y.
inline bool marginAt(const Shot& s, int y) {
  int col = static_cast<int>(std::floor(kMarginX * pageScale(s)));
  return coverageOf(darkening(s, col - 2, y, 1, 0, 4), kMargin, 1.5);
}

// The canvas chrome floats over the page: the side rails' tabs at the left below the bar and the
// toolkit in the bottom-right corner (with their shadows). Checks of the bare paper leave them out.
inline bool underChrome(const Shot& s, int x, int y) {
  bool rails = x < 56 && y >= kViewTop && y < kViewTop + 230;
  bool toolkit = x >= s.width - 320 && y >= s.height - 120;
  return rails || toolkit;
}

// The paper is up: plain paper between the first two rules and the first rule in place.
inline bool pageShown(const Shot& s) {
  if (s.width < 768 || ruleCentre(s, 2) >= s.height) return false;
  int x = s.width / 2;
  int between = static_cast<int>((ruleCentre(s, 1) + ruleCentre(s, 2)) / 2);
  return near(s.at(x, between), kPaper) && ruleAt(s, 1, x);
}

}  // namespace plumo::xtest
