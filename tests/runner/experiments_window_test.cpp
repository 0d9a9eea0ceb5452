// plumo_shell opened with --window experiments on the test display: the pendulum swings and its
// Length slider shortens it; at the end of the page the skull spins and its wireframe has no fill,
// and switching gravity on lands both balls of the drop.
#include <gtest/gtest.h>
// After gtest: X11's macros (Bool, None) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/runner/page_shot.h"
#include "tests/runner/x_window.h"

namespace fs = std::filesystem;
namespace xt = plumo::xtest;
using namespace std::chrono_literals;

namespace {

// A vertical run of the column x holding a light stage background (sky blue, lighter downwards).
struct Stage {
  int top = 0, bottom = 0;  // window rows, bottom exclusive
  int left = 0, right = 0;
};

int channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 255); }

// The stages' gradients run from about (0xDC, 0xEB, 0xFB) to (0xF7, 0xFA, 0xFE): blue above red.
bool skyBlue(uint32_t c) {
  const int r = channel(c, 16), g = channel(c, 8), b = channel(c, 0);
  return b >= 0xF8 && r >= 0xD8 && r <= 0xF8 && g >= 0xE8 && b - r >= 4;
}

// Bone in any flat or matcap shade: red above blue, not the page's paper.
bool warm(uint32_t c) {
  const int r = channel(c, 16), b = channel(c, 0);
  return r - b >= 14 && !xt::near(c, xt::kPaper, 6);
}

class ExperimentsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a display and a session bus (run under xvfb-run and dbus-run-session)";
    std::string t = (fs::temp_directory_path() / "plumo-experiments-XXXXXX").string();
    home = mkdtemp(t.data());
    data = home + "/data";
    xt::seedReturningStudent(data);
    pid = fork();
    if (pid == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("PLUMO_DATA_DIR", data.c_str(), 1);
      freopen((home + "/shell.out").c_str(), "w", stdout);
      freopen((home + "/shell.err").c_str(), "w", stderr);
      execl(PLUMO_SHELL_PATH, PLUMO_SHELL_PATH, "--window", "experiments", static_cast<char*>(nullptr));
      _exit(127);
    }
    display = xt::openDisplay();
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!home.empty()) fs::remove_all(home);
  }

  static bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  bool grab() {
    w = xt::findTopLevel(display.get(), pid);
    return w != 0L && xt::grab(display.get(), w, shot);
  }
  // Stages met by a column inside the page's cards but left of every drawing, top to bottom, at
  // least 150 rows high (a grid line may cross them).
  std::vector<Stage> stages() const {
    std::vector<Stage> out;
    const int x = shot.width / 2 - 250;
    for (int y = 0; y < shot.height;) {
      if (!skyBlue(shot.at(x, y))) {
        ++y;
        continue;
      }
      int end = y, gap = 0;
      for (int k = y; k < shot.height && gap <= 8; ++k) {
        if (skyBlue(shot.at(x, k))) {
          end = k + 1;
          gap = 0;
        } else {
          ++gap;
        }
      }
      if (end - y >= 150) {
        Stage st{y, end, x, x};
        while (st.left > 0 && skyBlue(shot.at(st.left - 1, y + 4))) --st.left;
        while (st.right < shot.width && skyBlue(shot.at(st.right, y + 4))) ++st.right;
        out.push_back(st);
      }
      y = end + 1;
    }
    return out;
  }
  void wheel(int notches, int button = 5) {
    // Beside the 640 px column of cards: a viewer under the pointer would take the wheel to zoom.
    XWarpPointer(display.get(), None, w, 0, 0, 0, 0, shot.width / 2 - 345, shot.height / 2);
    for (int i = 0; i < notches; ++i) {
      XTestFakeButtonEvent(display.get(), button, True, CurrentTime);
      XTestFakeButtonEvent(display.get(), button, False, CurrentTime);
    }
    XFlush(display.get());
  }
  // A click at window coordinates, as the other window tests make it.
  bool click(int x, int y) {
    std::string cmd = "xdotool mousemove " + std::to_string(shot.x + x) + " " + std::to_string(shot.y + y) +
                      " click 1 >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  // Pixels of a band of a stage that are not its background.
  int drawn(const Stage& s, int from, int to) const {
    int n = 0;
    for (int y = s.top + from; y < std::min(s.top + to, s.bottom); ++y)
      for (int x = s.left + 4; x < s.right - 44; ++x) n += !skyBlue(shot.at(x, y));
    return n;
  }
  int warmPixels(const Stage& s) const {
    int n = 0;
    for (int y = s.top; y < s.bottom; ++y)
      for (int x = s.left; x < s.right; ++x) n += warm(shot.at(x, y));
    return n;
  }
  std::string output() const {
    std::ifstream in(home + "/shell.out");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The grab as a PPM beside the test's output, for a failure's message.
  std::string keepShot(const std::string& name) const {
    std::string path = (fs::temp_directory_path() / ("plumo-experiments-" + name + ".ppm")).string();
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
    for (uint32_t c : shot.argb) out.put(static_cast<char>(channel(c, 16))).put(static_cast<char>(channel(c, 8))).put(static_cast<char>(channel(c, 0)));
    return path;
  }

  bool isSkull(const Stage& st) const { return channel(shot.at(st.left + 20, st.top + 4), 16) >= 0xE8; }
  // Wheels to the end of the page, where the last stage is the skull's viewport with bone inside.
  std::optional<Stage> scrollToTheSkull() {
    std::optional<Stage> skull;
    waitFor(
        [&] {
          wheel(10);
          std::this_thread::sleep_for(100ms);
          if (!grab()) return false;
          auto all = stages();
          if (all.empty() || all.back().bottom >= shot.height - 160 || !isSkull(all.back()) ||
              warmPixels(all.back()) < 500)
            return false;
          skull = all.back();
          return true;
        },
        120s);
    return skull;
  }
  // Rows of the switches under a stage that are off: the muted ink knob at the left of the 40 px
  // track at the row's right end.
  std::vector<int> offSwitchRows(const Stage& st) const {
    std::vector<int> rows;
    for (int y = st.bottom; y < shot.height; ++y) {
      if (xt::near(shot.at(st.right - 29, y), 0xFF6A7286, 24) && !xt::near(shot.at(st.right - 11, y), 0xFF6A7286, 24) &&
          (rows.empty() || y - rows.back() > 20))
        rows.push_back(y);
    }
    return rows;
  }
  // The height of the drop's panel: the white box at (42, 12) of its stage, paler than the sky.
  int panelHeight(const Stage& st) const {
    const int x = st.left + 46;
    int y = st.top + 14;
    while (y < st.bottom && channel(shot.at(x, y), 16) > 0xDC + (0xF3 - 0xDC) * (y - st.top) / 360 + 8) ++y;
    return y - (st.top + 12);
  }

  std::string home, data;
  pid_t pid = -1;
  xt::DisplayPtr display;
  Window w = 0;
  xt::Shot shot;
};

TEST_F(ExperimentsWindow, PendulumSwingsAndItsLengthShortensIt) {
  ASSERT_TRUE(display);
  // The pendulum's stage is the first whole one that moves: the projectile's before it stands
  // still until it is launched.
  std::optional<Stage> pendulum;
  auto moves = [&](const Stage& s) {
    xt::Shot first = shot;
    std::this_thread::sleep_for(200ms);
    if (!grab() || shot.width != first.width || shot.height != first.height) return false;
    int changed = 0;
    for (int y = s.top; y < s.bottom; ++y)
      for (int x = s.left; x < s.right; ++x) changed += shot.at(x, y) != first.at(x, y);
    return changed > 20;
  };
  ASSERT_TRUE(waitFor(
      [&] {
        if (!grab()) return false;
        for (const Stage& s : stages())
          if (s.top > 0 && s.bottom < shot.height - 160 && s.bottom - s.top >= 340 && moves(s))
            return pendulum = s, true;
        wheel(1);
        return false;
      },
      120s))
      << keepShot("no-stage") << "\n" << output();
  // It swings: the lower band (the bob a metre down) changes between grabs.
  std::vector<xt::Shot> frames;
  ASSERT_TRUE(waitFor([&] {
    if (!grab()) return false;
    frames.push_back(shot);
    return frames.size() >= 2 && frames.back().argb != frames[frames.size() - 2].argb;
  }, 20s)) << keepShot("still");
  EXPECT_GT(drawn(*pendulum, 150, 260), 20) << keepShot("no-bob");
  // Length is the first slider under the stage; its left end is the shortest rod, 0.2 m.
  int thumbRow = -1;
  for (int y = pendulum->bottom; y < shot.height && thumbRow < 0; ++y)
    for (int x = pendulum->left; x < pendulum->right; ++x)
      if (xt::near(shot.at(x, y), 0xFFF2A93B, 4) && xt::near(shot.at(x, y + 6), 0xFFF2A93B, 4)) {
        thumbRow = y + 6;
        break;
      }
  ASSERT_GT(thumbRow, 0) << keepShot("no-slider");
  ASSERT_TRUE(click(pendulum->left + 6, thumbRow));
  EXPECT_TRUE(waitFor(
      [&] {
        for (int k = 0; k < 4; ++k) {
          if (!grab() || drawn(*pendulum, 150, 260) > 0) return false;
          std::this_thread::sleep_for(50ms);
        }
        return true;
      },
      20s))
      << keepShot("still-long");
}

TEST_F(ExperimentsWindow, TheSkullSpinsAndItsWireframeHasNoFill) {
  ASSERT_TRUE(display);
  ASSERT_TRUE(waitFor([&] { return grab(); }, 120s)) << output();
  std::optional<Stage> skull = scrollToTheSkull();
  ASSERT_TRUE(skull) << keepShot("no-skull");
  const xt::Shot before = shot;
  EXPECT_TRUE(waitFor([&] { return grab() && shot.argb != before.argb; }, 20s)) << "the skull does not spin";
  const int filled = warmPixels(*skull);
  // Spin and Smooth shading are on, Wireframe off.
  std::vector<int> off = offSwitchRows(*skull);
  ASSERT_EQ(off.size(), 1u) << keepShot("no-switch");
  ASSERT_TRUE(click(skull->right - 20, off[0]));
  EXPECT_TRUE(waitFor([&] { return grab() && warmPixels(*skull) < filled / 20; }, 20s))
      << filled << " " << keepShot("filled");
}

TEST_F(ExperimentsWindow, GravityOnLandsBothBallsAndThePanelGainsTheirLines) {
  ASSERT_TRUE(display);
  ASSERT_TRUE(waitFor([&] { return grab(); }, 120s)) << output();
  ASSERT_TRUE(scrollToTheSkull()) << keepShot("no-skull");
  // Back up to the stage above the skull's, the gravity drop's, with its rows in view.
  std::optional<Stage> drop;
  ASSERT_TRUE(waitFor(
      [&] {
        wheel(1, 4);
        std::this_thread::sleep_for(150ms);
        if (!grab()) return false;
        for (const Stage& st : stages())
          if (st.top > 0 && st.bottom < shot.height - 300 && !isSkull(st)) return drop = st, true;
        return false;
      },
      60s))
      << keepShot("no-drop");
  EXPECT_LT(panelHeight(*drop), 45) << "only the speed line before the drop";
  std::vector<int> off = offSwitchRows(*drop);
  ASSERT_EQ(off.size(), 3u) << keepShot("drop-switches");  // Gravity and Air off; the reference ball on
  ASSERT_TRUE(click(drop->right - 20, off[0]));
  // Three more lines: both fall times and the verdict (their figures are pinned headless).
  EXPECT_TRUE(waitFor([&] { return grab() && panelHeight(*drop) > 70; }, 30s)) << keepShot("no-landing");
}

}  // namespace
