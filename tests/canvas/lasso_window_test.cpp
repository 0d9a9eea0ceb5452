// The lasso in a real plumo_shell window (xvfb-run, fresh data directory): press L, lasso one
// of two strokes, drag it 100 px, undo and redo with the keyboard; after a restart the store
// holds it shifted by 100 / scale page units and the other stroke as drawn.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/runner/page_shot.h"
#include "tests/canvas/shell_window.h"

namespace fs = std::filesystem;
namespace xt = plumo::xtest;
using namespace std::chrono_literals;

namespace {

using plumo::canvas::testing::Shell;
using plumo::canvas::testing::waitFor;
using plumo::canvas::testing::run;
using plumo::canvas::testing::start;
using plumo::canvas::testing::storedStrokes;

// Drives a running shell from outside: xdotool supplies mouse and keys, and the outcome is read
// from the stored strokes, polled until the expected state appears. Each stroke is reduced to its
// mean point, whose height tells which line it is and whose x shows the shift. A page grab gives
// the page's place on screen and the scale that turns pixels into page units. The first shell's
// scope ends before a second one starts on the same data, so the final checks read what outlived
// the first run.
std::string firstLine(const std::string& cmd) {
  std::array<char, 256> buf{};
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (fgets(buf.data(), buf.size(), p)) out = buf.data();
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Mean point of every stored stroke in the data directory's notebook, in row order.
std::vector<std::pair<double, double>> storedCentres(const std::string& data) {
  std::vector<std::pair<double, double>> out;
  for (const auto& stroke : storedStrokes(data)) {
    // An empty stroke has no mean, and dividing by its size would be a division by zero.
    if (stroke.points.empty()) continue;
    double x = 0, y = 0;
    for (const auto& p : stroke.points) x += p.x, y += p.y;
    out.push_back({x / stroke.points.size(), y / stroke.points.size()});
  }
  return out;
}

// The stored stroke nearest to page height y, or none.
std::optional<std::pair<double, double>> strokeNear(const std::string& data, double y, double slack = 20) {
  // Takes the first match in row order, so strokes must lie well over the slack apart in height.
  // Height works as the key because the drag in this test is horizontal.
  for (auto c : storedCentres(data))
    if (std::abs(c.second - y) < slack) return c;
  return std::nullopt;
}

}  // namespace

TEST(LassoWindow, AMovedStrokeIsStoredShiftedAndSurvivesUndoRedoAndARestart) {
  if (auto why = plumo::canvas::testing::cannotRunShell()) GTEST_SKIP() << *why;
  // mkdtemp writes the final name over the X's, so it needs a string it can change.
  std::string t = (fs::temp_directory_path() / "plumo-lasso-XXXXXX").string();
  std::string home = mkdtemp(t.data());
  std::string data = home + "/data";
  // Declared outside the block because the checks after the restart compare against them.
  double scale = 1;
  double aY = 0, aX = 0, bY = 0, bX = 0;
  {
    Shell shell;
    xt::seedReturningStudent(data);
    start(shell, home, data);
    std::string window;
    ASSERT_TRUE(waitFor([&] {
      // No match gives an empty line, which makes waitFor try again.
      window = firstLine("xdotool search --onlyvisible --pid " + std::to_string(shell.pid) + " 2>/dev/null");
      return !window.empty();
    }, 20s));
    xt::DisplayPtr display = xt::openDisplay();
    ASSERT_TRUE(display);
    xt::Shot shot;
    ASSERT_TRUE(xt::grabPageBehindDesk(display.get(), shell.pid, shot, 20s)) << shell.log();
    scale = xt::pageScale(shot);
    // Converts page pixels to screen positions, cut to whole pixels.
    auto at = [&](double x, double y) {
      return std::to_string(shot.x + static_cast<int>(x)) + " " + std::to_string(shot.y + static_cast<int>(y));
    };
    auto dragThrough = [&](std::vector<std::pair<double, double>> path) {
      std::string cmd = "xdotool mousemove " + at(path[0].first, path[0].second) + " mousedown 1";
      for (size_t i = 1; i < path.size(); ++i) cmd += " sleep 0.03 mousemove " + at(path[i].first, path[i].second);
      cmd += " sleep 0.05 mouseup 1";
      ASSERT_TRUE(run(cmd));
    };
    auto line = [&](double y) {
      std::vector<std::pair<double, double>> p;
      // A shallow zigzag from x 300 to 500, at most 3 px below y.
      for (int i = 0; i <= 10; ++i) p.push_back({300.0 + 20 * i, y + (i % 2) * 3});
      return p;
    };
    dragThrough(line(300));
    // Waiting for the first row before drawing the second line makes centres[0] the upper line and
    // centres[1] the lower one.
    ASSERT_TRUE(waitFor([&] { return storedCentres(data).size() == 1; }, 20s));
    dragThrough(line(500));
    ASSERT_TRUE(waitFor([&] { return storedCentres(data).size() == 2; }, 20s));
    auto centres = storedCentres(data);
    aX = centres[0].first, aY = centres[0].second, bX = centres[1].first, bY = centres[1].second;

    auto key = [&](const std::string& k) {
      ASSERT_TRUE(run("xdotool mousemove " + at(600, 700) + " key " + k));
    };
    key("l");
    // The box spans 260..560 by 260..345, so it holds the upper line (y 300..303) and leaves out
    // the one at 500.
    dragThrough({{260, 260}, {560, 260}, {560, 345}, {260, 345}, {260, 262}});
    // The press falls on the selected line, so it drags: from 400 to 500 is 100 px, with the
    // height unchanged.
    dragThrough({{400, 301}, {430, 301}, {470, 301}, {500, 301}});
    double shiftedX = aX + 100 / scale;
    ASSERT_TRUE(waitFor([&] {
      auto a = strokeNear(data, aY);
      // The count of 2 rules out a moment when the old and the shifted stroke are both stored, or
      // neither is.
      return storedCentres(data).size() == 2 && a && std::abs(a->first - shiftedX) < 1;
    }, 20s)) << aX << " → " << (strokeNear(data, aY) ? strokeNear(data, aY)->first : -1);
    key("ctrl+z");
    ASSERT_TRUE(waitFor([&] {
      auto a = strokeNear(data, aY);
      return storedCentres(data).size() == 2 && a && std::abs(a->first - aX) < 1;
    }, 20s));
    key("ctrl+shift+z");
    ASSERT_TRUE(waitFor([&] {
      auto a = strokeNear(data, aY);
      return storedCentres(data).size() == 2 && a && std::abs(a->first - shiftedX) < 1;
    }, 20s));
    std::this_thread::sleep_for(300ms);
  }
  Shell again;
  start(again, home, data);
  // Reading waits for the second shell's start message, so the rows are checked after the restart
  // has happened.
  ASSERT_TRUE(waitFor([&] { return again.log().find("app start") != std::string::npos; }, 20s));
  auto centres = storedCentres(data);
  ASSERT_EQ(centres.size(), 2u);
  auto a = strokeNear(data, aY), b = strokeNear(data, bY);
  ASSERT_TRUE(a && b);
  EXPECT_NEAR(a->first, aX + 100 / scale, 1);
  EXPECT_NEAR(a->second, aY, 1);
  // The untouched line must match its earlier reading almost exactly; the moved one gets a whole
  // unit, since its shift comes from mouse pixels and a measured scale.
  EXPECT_NEAR(b->first, bX, 0.01);
  EXPECT_NEAR(b->second, bY, 0.01);
  // The shell stops first, so its directory is not removed while it runs.
  again.stop();
  fs::remove_all(home);
}
