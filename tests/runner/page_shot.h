// What a grab of plumo_shell's window shows of the notebook page: it fills the window's width
// below a 56 px bar, at scale width / 768, on paper with rules every 26 units and the margin at 58.
#pragma once

#include <algorithm>
#include <array>
#include <sys/types.h>
#include <thread>
#include <string>
#include <fstream>
#include <filesystem>
#include <cstdlib>
#include <chrono>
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

// A data directory of a student who has been here before: past the login page and onboarding.
inline void seedReturningStudent(const std::string& dataDir) {
  std::filesystem::create_directories(dataDir);
  std::ofstream(dataDir + "/.plumo_initialized").close();
  std::ofstream(dataDir + "/preferences.json") << R"({"plumo_test.launched": true, "plumo_test.onboarded": true})";
}

// Such a student starts on the desk, whose corner Close (44 px, 16 px in from the side of its 1140 px
// content and 58 px down below the window buttons while the margin is narrow) shows the notebook
// page. Waits (bounded) for the page, clicking that Close about once a second until it shows.
inline bool grabPageBehindDesk(Display* display, pid_t pid, Shot& shot, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  auto lastKey = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end) {
    Window w = findTopLevel(display, pid);
    if (w != 0L && grab(display, w, shot)) {
      if (pageShown(shot)) return true;
      if (std::chrono::steady_clock::now() - lastKey >= std::chrono::seconds(1)) {
        lastKey = std::chrono::steady_clock::now();
        const double halfMargin = (shot.width - std::min(1140, shot.width)) / 2.0;
        const double side = halfMargin > 64 ? halfMargin - 54 : 16;
        const double top = side < 108 ? 58 : 16;
        std::string cmd = "xdotool mousemove " + std::to_string(shot.x + shot.width - static_cast<int>(side) - 22) + " " +
                          std::to_string(shot.y + static_cast<int>(top) + 22) + " click 1 >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return false;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace plumo::xtest
