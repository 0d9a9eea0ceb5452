// plumo_shell as a user starts it, under the test run's virtual display and session bus.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kShell = PLUMO_SHELL_PATH;

struct Proc {
  pid_t pid = -1;
  std::string out, err;  // files holding stdout and stderr
  ~Proc() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string read(const std::string& f) const {
    std::ifstream in(f);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string stdoutText() const { return read(out); }
  std::string stderrText() const { return read(err); }
  bool alive() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
  // Bounded wait for exit; the status or -1 on time-out.
  int waitExit(std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  bool waitFor(const std::function<bool()>& ready, std::chrono::seconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a display and a session bus (run under xvfb-run and dbus-run-session)";
    std::string t = (fs::temp_directory_path() / "plumo-runner-XXXXXX").string();
    home = mkdtemp(t.data());
  }
  void TearDown() override {
    if (!home.empty()) fs::remove_all(home);
  }

  std::unique_ptr<Proc> start(const std::string& name, const char* dataDir) {
    auto p = std::make_unique<Proc>();
    p->out = home + "/" + name + ".out";
    p->err = home + "/" + name + ".err";
    p->pid = fork();
    if (p->pid == 0) {
      setenv("HOME", home.c_str(), 1);
      if (dataDir)
        setenv("PLUMO_DATA_DIR", dataDir, 1);
      else
        unsetenv("PLUMO_DATA_DIR");
      freopen(p->out.c_str(), "w", stdout);
      freopen(p->err.c_str(), "w", stderr);
      execl(kShell.c_str(), kShell.c_str(), "a", "b", static_cast<char*>(nullptr));
      _exit(127);
    }
    return p;
  }

  static bool started(const Proc& p) {
    static const std::regex line(R"((^|\n)\d\d:\d\d:\d\d\.\d{3} INF \[Boot\] app start \{"debug":false\}\n)");
    return std::regex_search(p.stdoutText(), line);
  }

  std::string home;
};

}  // namespace

TEST_F(RunnerTest, ASecondStartRaisesTheFirstAndExits) {
  auto first = start("first", nullptr);
  ASSERT_TRUE(first->waitFor([&] { return started(*first); }, std::chrono::seconds(20))) << first->stderrText();
  auto second = start("second", nullptr);
  EXPECT_EQ(second->waitExit(std::chrono::seconds(20)), 0);
  EXPECT_NE(second->stderrText().find("plumo is already running — raised its window. Set PLUMO_DATA_DIR to run a "
                                      "second, separate instance.\n"),
            std::string::npos)
      << second->stderrText();
  EXPECT_FALSE(started(*second));
  EXPECT_TRUE(first->alive());
}

TEST_F(RunnerTest, WithADataDirectoryInstancesRunSideBySide) {
  std::string a = home + "/data-a", b = home + "/data-b";
  auto first = start("a", a.c_str());
  auto second = start("b", b.c_str());
  ASSERT_TRUE(first->waitFor([&] { return started(*first); }, std::chrono::seconds(20))) << first->stderrText();
  ASSERT_TRUE(second->waitFor([&] { return started(*second); }, std::chrono::seconds(20))) << second->stderrText();
  EXPECT_TRUE(first->alive());
  EXPECT_TRUE(second->alive());
  EXPECT_TRUE(fs::exists(a + "/.plumo_initialized"));
  EXPECT_FALSE(fs::exists(home + "/.config/plumo_shell/preferences.json"));  // test directories keep their own keys
}

namespace {

// Stroke rows in the one notebook of a data directory (0 when there is none yet).
int strokeRows(const std::string& dataDir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dataDir + "/notebooks", ec)) {
    if (e.path().extension() != ".plumo") continue;
    sqlite3* db = nullptr;
    int n = 0;
    if (sqlite3_open_v2(e.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM objects WHERE type = 3", -1, &s, nullptr) == SQLITE_OK &&
          sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int(s, 0);
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
  }
  return 0;
}

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

}  // namespace

TEST_F(RunnerTest, ADragOnThePageStoresOneStrokeThatIsThereAfterARestart) {
  if (!run("command -v xdotool >/dev/null")) GTEST_SKIP() << "needs xdotool";
  std::string data = home + "/data";
  {
    auto app = start("write", data.c_str());
    ASSERT_TRUE(app->waitFor([&] { return fs::exists(data + "/notebooks"); }, std::chrono::seconds(20)));
    // The home shell appears once the notebook is open; give the first frame a moment, bounded.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::string drag = "xdotool mousemove 300 300 mousedown 1";
    for (int i = 1; i <= 20; ++i) drag += " mousemove " + std::to_string(300 + 12 * i) + " " + std::to_string(300 + (i % 5) * 6);
    drag += " mouseup 1";
    ASSERT_TRUE(run(drag));
    EXPECT_TRUE(app->waitFor([&] { return strokeRows(data) == 1; }, std::chrono::seconds(20))) << strokeRows(data);
  }
  auto again = start("reopen", data.c_str());
  ASSERT_TRUE(again->waitFor([&] { return started(*again); }, std::chrono::seconds(20)));
  EXPECT_EQ(strokeRows(data), 1);
}
