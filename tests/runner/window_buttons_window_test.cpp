// The app's own Close button in a real plumo_shell window, under the test run's virtual display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/runner/child_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The first line a command prints, or "" when it fails.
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

// plumo_shell is built into the same folder as the tests.
std::string shellPath() { return (fs::read_symlink("/proc/self/exe").parent_path() / "plumo_shell").string(); }

struct Shell {
  pid_t pid = -1;
  ~Shell() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  int exited(std::chrono::milliseconds limit) {
    int status = plumo::xtest::exitedWithin(pid, limit);
    if (status >= 0) pid = -1;
    return status;
  }
};

}  // namespace

TEST(WindowButtonsWindow, TheCloseButtonEndsTheApp) {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a display and a session bus (run under xvfb-run and dbus-run-session)";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  const std::string program = shellPath();
  ASSERT_TRUE(fs::exists(program)) << program << " is not built";
  std::string t = (fs::temp_directory_path() / "plumo-winbtn-XXXXXX").string();
  std::string home = mkdtemp(t.data());
  Shell shell;
  shell.pid = fork();
  if (shell.pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("PLUMO_DATA_DIR", (home + "/data").c_str(), 1);
    freopen((home + "/out").c_str(), "w", stdout);
    freopen((home + "/err").c_str(), "w", stderr);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string window;
  for (auto end = std::chrono::steady_clock::now() + 20s; window.empty() && std::chrono::steady_clock::now() < end;) {
    window = firstLine("xdotool search --onlyvisible --pid " + std::to_string(shell.pid) + " 2>/dev/null");
    if (window.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(window.empty()) << "no window";
  // The buttons are there from the first screen on; a click that lands before the window has
  // settled does nothing, so click again, a bounded number of times.
  int status = -1;
  for (int attempt = 0; attempt < 20 && status == -1; ++attempt) {
    std::string width = firstLine("xdotool getwindowgeometry --shell " + window + " 2>/dev/null | sed -n 's/^WIDTH=//p'");
    if (width.empty()) {
      // The window first found can go while the shell starts (another takes its place): look again.
      std::this_thread::sleep_for(200ms);
      window = firstLine("xdotool search --onlyvisible --pid " + std::to_string(shell.pid) + " 2>/dev/null");
      status = shell.exited(100ms);
      continue;
    }
    int x = std::stoi(width) - 6 - 15, y = 6 + 15;
    std::system(("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                 " click 1 >/dev/null 2>&1")
                    .c_str());
    status = shell.exited(1000ms);
  }
  EXPECT_EQ(status, 0);
  // Tearing the window down from inside a tap must not touch widgets that are gone.
  std::ifstream err(home + "/err");
  std::string errText((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_EQ(errText.find("CRITICAL"), std::string::npos) << errText;
  fs::remove_all(home);
}
