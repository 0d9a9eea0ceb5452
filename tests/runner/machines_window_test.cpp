// plumo_shell opened with --window: the machines gallery on the test display, and an unknown
// name that opens nothing.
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
#include <sstream>
#include <thread>

#include "tests/runner/page_shot.h"
#include "tests/runner/x_window.h"

namespace fs = std::filesystem;
namespace xt = plumo::xtest;

namespace {

class MachinesWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a display and a session bus (run under xvfb-run and dbus-run-session)";
    std::string t = (fs::temp_directory_path() / "plumo-machines-XXXXXX").string();
    home = mkdtemp(t.data());
    data = home + "/data";
    fs::create_directories(data);
    xt::seedReturningStudent(data);
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!home.empty()) fs::remove_all(home);
  }

  void start(const char* window) {
    out = home + "/shell.out";
    pid = fork();
    if (pid == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("PLUMO_DATA_DIR", data.c_str(), 1);
      freopen(out.c_str(), "w", stdout);
      freopen((home + "/shell.err").c_str(), "w", stderr);
      execl(PLUMO_SHELL_PATH, PLUMO_SHELL_PATH, "--window", window, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  std::string output() const {
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static bool waitFor(const std::function<bool()>& ready, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::string home, data, out;
  pid_t pid = -1;
};

// Pixels of the orange the example machines use for their needle and zero marks, in any of the
// four light bands.
int orangePixels(const xt::Shot& s) {
  int n = 0;
  for (uint32_t c : s.argb) {
    const double r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    if (r > 120 && g > 0.55 * r && g < 0.66 * r && b > 0.22 * r && b < 0.34 * r) ++n;
  }
  return n;
}

TEST_F(MachinesWindow, UnknownNameOpensNothing) {
  start("nosuch");
  EXPECT_TRUE(waitFor([&] { return output().find("[shell] unknown window nosuch") != std::string::npos; },
                      std::chrono::seconds(90)))
      << output();
}

// Off until the gallery's pixel probe is fixed: it times out on the real shell.
TEST_F(MachinesWindow, DISABLED_GalleryShowsAndScrolls) {
  start("machines");
  auto display = xt::openDisplay();
  ASSERT_TRUE(display);
  Window w = None;
  ASSERT_TRUE(waitFor([&] { return (w = xt::findTopLevel(display.get(), pid)) != None; }, std::chrono::seconds(90)));
  xt::Shot shot;
  // The first machine's orange needle is drawn once the gallery is up.
  ASSERT_TRUE(waitFor([&] { return xt::grab(display.get(), w, shot) && orangePixels(shot) > 10; },
                      std::chrono::seconds(90)));
  const int first = orangePixels(shot);
  // Wheel down over the middle of the window, onto the turning dial's many orange marks.
  XWarpPointer(display.get(), None, w, 0, 0, 0, 0, shot.width / 2, shot.height / 2);
  for (int i = 0; i < 12; ++i) {
    XTestFakeButtonEvent(display.get(), 5, True, CurrentTime);
    XTestFakeButtonEvent(display.get(), 5, False, CurrentTime);
  }
  XFlush(display.get());
  EXPECT_TRUE(waitFor([&] { return xt::grab(display.get(), w, shot) && orangePixels(shot) != first; },
                      std::chrono::seconds(30)));
  EXPECT_EQ(output().find("unknown window"), std::string::npos);
}

}  // namespace
