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
#include <vector>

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

// The top rows of the machine stages (the palette's paper, 380 rows high) met by a column inside
// the cards but left of every drawing, top to bottom. The desk under the window's veil is
// darker, so exact paper is a stage.
std::vector<int> stageTops(const xt::Shot& s) {
  std::vector<int> tops;
  const int x = s.width / 2 - 290;
  for (int y = 0; y < s.height;) {
    int end = y;
    while (end < s.height && xt::near(s.at(x, end), xt::kPaper, 2)) ++end;
    if (end - y >= 200) tops.push_back(y);
    y = end + 1;
  }
  return tops;
}

TEST_F(MachinesWindow, UnknownNameOpensNothing) {
  start("nosuch");
  EXPECT_TRUE(waitFor([&] { return output().find("[shell] unknown window nosuch") != std::string::npos; },
                      std::chrono::seconds(90)))
      << output();
}

TEST_F(MachinesWindow, GalleryShowsAndScrolls) {
  start("machines");
  auto display = xt::openDisplay();
  ASSERT_TRUE(display);
  Window w = None;
  ASSERT_TRUE(waitFor([&] { return (w = xt::findTopLevel(display.get(), pid)) != None; }, std::chrono::seconds(90)));
  xt::Shot shot;
  // The dial indicator's stage is up once a whole one shows.
  std::vector<int> tops;
  ASSERT_TRUE(waitFor(
      [&] {
        if (!xt::grab(display.get(), w, shot)) return false;
        tops = stageTops(shot);
        return !tops.empty() && tops[0] + 380 < shot.height;
      },
      std::chrono::seconds(90)))
      << output();
  const int first = tops[0];
  // Wheel down beside the 640 px column of cards (a drawing takes the wheel to zoom): the page moves up.
  XWarpPointer(display.get(), None, w, 0, 0, 0, 0, shot.width / 2 - 345, shot.height / 2);
  for (int i = 0; i < 3; ++i) {
    XTestFakeButtonEvent(display.get(), 5, True, CurrentTime);
    XTestFakeButtonEvent(display.get(), 5, False, CurrentTime);
  }
  XFlush(display.get());
  EXPECT_TRUE(waitFor(
      [&] {
        if (!xt::grab(display.get(), w, shot)) return false;
        tops = stageTops(shot);
        return !tops.empty() && tops[0] < first - 20;
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(output().find("unknown window"), std::string::npos);
}

}  // namespace
