// plumo_shell opened with --window lab on the test display, on a fresh data directory holding
// one recording, driven through AT-SPI as a screen reader would: the recording is listed,
// Export writes its image and report, a restarted program lists it again, and deleting it
// removes its file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "app/platform/base64.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kId = "lesson_1712345678901";
constexpr const char* kTopic = "The quick brown fox";

class LabWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a display and a session bus (run under xvfb-run and dbus-run-session)";
    std::string t = (fs::temp_directory_path() / "plumo-labwin-XXXXXX").string();
    home = mkdtemp(t.data());
    data = home + "/data";
    fs::create_directories(data + "/lab/recordings");
    std::ofstream(data + "/.plumo_initialized").close();
    std::ofstream(data + "/preferences.json") << R"({"plumo_test.launched": true, "plumo_test.onboarded": true})";
    std::ifstream board(std::string(PLUMO_WBC_DIR) + "/samples/sentence.wbk", std::ios::binary);
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(board), {});
    ASSERT_FALSE(bytes.empty());
    std::ofstream(recordingFile()) << R"({"id":")" << kId << R"(","topic":")" << kTopic
                                   << R"(","createdAtMs":1712345678901,"steps":[{"step":1,"total":1,"wbc":")"
                                   << plumo::app::encodeBase64(bytes) << R"("}]})";
  }
  void TearDown() override {
    stop();
    if (HasFailure()) {
      std::ifstream log(home + "/probe.out");
      std::cout << "probe:\n" << std::string(std::istreambuf_iterator<char>(log), {});
    }
    if (!home.empty()) fs::remove_all(home);
  }
  std::string recordingFile() const { return data + "/lab/recordings/" + kId + ".json"; }

  void start() {
    pid = fork();
    if (pid == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("PLUMO_DATA_DIR", data.c_str(), 1);
      freopen((home + "/shell.out").c_str(), "a", stdout);
      freopen((home + "/shell.err").c_str(), "a", stderr);
      execl(PLUMO_SHELL_PATH, PLUMO_SHELL_PATH, "--window", "lab", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  // The probe's exit status (0: every step held; its waits are bounded). A node that goes away
  // while the probe reads it ends the probe with a Python error (1): it is run again, at most
  // three times (the steps are waits and clicks whose repeat does no harm).
  int probe(const std::string& steps) {
    std::string cmd = "/usr/bin/python3 " + std::string(PLUMO_SOURCE_DIR) + "/tests/runner/atspi_probe.py " +
                      std::to_string(pid) + " " + steps + " >>" + home + "/probe.out 2>&1";
    int code = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
      int status = std::system(cmd.c_str());
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (code != 1) break;
    }
    return code;
  }
  static bool waitFor(const std::function<bool()>& ready) {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      if (ready()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return ready();
  }

  std::string home, data;
  pid_t pid = -1;
};

TEST_F(LabWindow, ListsExportsKeepsAndDeletesARecording) {
  start();
  ASSERT_EQ(probe("wait 'Recordings (1)' wait '" + std::string(kTopic) + "' click '" + kTopic + "' wait Export"), 0);
  ASSERT_EQ(probe("click Export"), 0);
  const std::string out = data + "/lab/out/" + kId;
  EXPECT_TRUE(waitFor([&] { return fs::exists(out + ".png") && fs::exists(out + ".json"); }));
  stop();

  start();
  ASSERT_EQ(probe("wait 'Recordings (1)' wait '" + std::string(kTopic) + "'"), 0);
  probe("click 'Delete " + std::string(kTopic) + "'");
  EXPECT_TRUE(waitFor([&] { return !fs::exists(recordingFile()); }));
  EXPECT_EQ(probe("wait 'Recordings (0)'"), 0);
}

}  // namespace
