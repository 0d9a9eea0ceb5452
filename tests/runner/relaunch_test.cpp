// Restarting the program: the successor is started detached with the same arguments and working
// directory, and it waits (bounded) for the old process and the single-instance name.
#include "app/platform/relaunch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plumo::app::awaitRelaunchedPredecessor;
using plumo::app::kRelaunchOfVariable;
using plumo::app::waitUntilBusNameFree;
using plumo::app::waitUntilProcessGone;
using Clock = std::chrono::steady_clock;

namespace {

// Empty fields between tabs are kept, so an empty argument still counts, but an empty field after
// a trailing tab is dropped: "a\t\tb" gives three fields, "a\t" gives one.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  for (std::string field; std::getline(ss, field, '\t');) out.push_back(field);
  return out;
}

// A file that does not exist yet gives an empty list, so callers can poll before the probe has
// written.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace

TEST(Relaunch, TheSuccessorRunsDetachedWithTheSameArgumentsAndDirectory) {
  std::string t = (fs::temp_directory_path() / "plumo-relaunch-XXXXXX").string();
  std::string dir = mkdtemp(t.data());
  std::string out = dir + "/probe.txt";
  pid_t first = fork();
  if (first == 0) {
    // _exit ends the forked copy without running the test program's own exit handlers; 126 and 127
    // show up in the status check below.
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("RELAUNCH_PROBE_OUT", out.c_str(), 1);
    // An inherited marker would make the first probe act as the successor and stop without
    // restarting.
    unsetenv(kRelaunchOfVariable);
    // The space and the empty string would be split or lost if the restart passed its arguments
    // through an unquoted command line.
    execl(RELAUNCH_PROBE_PATH, RELAUNCH_PROBE_PATH, "a b", "", "c", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // The successor is no child of this test, so waitpid cannot follow it; its line in the file is
  // the only sign that it ran.
  auto end = Clock::now() + 10s;
  while (lines(out).size() < 2 && Clock::now() < end) std::this_thread::sleep_for(20ms);
  auto got = lines(out);
  ASSERT_EQ(got.size(), 2u);
  auto before = splitTabs(got[0]), after = splitTabs(got[1]);
  // Six fixed fields and three arguments.
  ASSERT_EQ(before.size(), 9u) << got[0];
  ASSERT_EQ(after.size(), 9u) << got[1];
  EXPECT_EQ(before[0], std::to_string(first));
  EXPECT_EQ(before[2], "-");
  EXPECT_EQ(after[2], std::to_string(first));        // marked with the old pid
  EXPECT_NE(after[1], std::to_string(first));        // not a child of the old process
  EXPECT_EQ(after[3], "1");                          // marker removed once used
  EXPECT_EQ(after[4], "1");                          // it waited for the old process to end
  EXPECT_EQ(after[5], fs::canonical(dir).string());  // same working directory
  EXPECT_EQ(std::vector<std::string>(after.begin() + 6, after.end()), (std::vector<std::string>{"a b", "", "c"}));
  fs::remove_all(dir);
}

TEST(Relaunch, AnEndedButUnreapedProcessCountsAsGone) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  // A zombie still has its pid, so a bare kill(pid, 0) probe would report it as existing until the
  // waitpid below.
  EXPECT_TRUE(waitUntilProcessGone(child, 10s));  // still a zombie of ours here
  waitpid(child, nullptr, 0);
}

TEST(Relaunch, TheProcessWaitGivesUpAtItsBound) {
  pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  EXPECT_FALSE(waitUntilProcessGone(child, 200ms));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// Covers empty, non-numeric and partly numeric text, the pid of init, a negative number and one
// too large for a 32-bit pid.
TEST(Relaunch, TheMarkerIsRemovedWhateverItsValue) {
  for (const char* value : {"", "abc", "12x", "1", "-5", "99999999999999"}) {
    setenv(kRelaunchOfVariable, value, 1);
    awaitRelaunchedPredecessor(nullptr, 1s);
    EXPECT_EQ(std::getenv(kRelaunchOfVariable), nullptr) << value;
  }
}

namespace {

// A second connection to the session bus that holds a name until it releases it.
class NameHolder {
 public:
  // Opens a private connection, since g_bus_get_sync would hand out the one shared within the
  // process. Any failure leaves held_ false, which the tests assert on first.
  explicit NameHolder(std::string name) : name_(std::move(name)) {
    g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) return;
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (conn_ == nullptr) return;
    g_autoptr(GVariant) reply = call("RequestName", g_variant_new("(su)", name_.c_str(), 4u /* do not queue */));
    guint32 result = 0;
    if (reply != nullptr) g_variant_get(reply, "(u)", &result);
    held_ = result == 1;  // primary owner
  }
  ~NameHolder() {
    if (conn_ != nullptr) g_object_unref(conn_);
  }
  bool held() const { return held_; }
  // Needs a connection, so call it only after held() was true; held_ keeps its value afterwards.
  void release() { g_autoptr(GVariant) reply = call("ReleaseName", g_variant_new("(s)", name_.c_str())); }

 private:
  // Both bus methods answer with a single uint32, hence the fixed reply type. The caller owns the
  // reply, which is null on an error or after 5 seconds; a floating args is consumed.
  GVariant* call(const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                       nullptr);
  }
  std::string name_;
  GDBusConnection* conn_ = nullptr;
  bool held_ = false;
};

class RelaunchBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
  }
  // The pid keeps parallel runs apart; the "p" is needed because an element of a well-known bus
  // name may not start with a digit.
  std::string name = "app.plumo.RelaunchTest.p" + std::to_string(getpid());
};

}  // namespace

TEST_F(RelaunchBus, TheNameWaitEndsWhenTheHolderLetsGo) {
  NameHolder holder(name);
  ASSERT_TRUE(holder.held());
  auto released = Clock::now();
  std::thread letGo([&] {
    std::this_thread::sleep_for(300ms);
    // Taken before the release, so a correct wait cannot return earlier than this time. A wait
    // ending at 50 ms would compare below the roughly 300 ms stored here.
    released = Clock::now();
    holder.release();
  });
  // EXPECT rather than ASSERT: returning early would destroy a joinable thread and terminate the
  // program.
  EXPECT_TRUE(waitUntilBusNameFree(name.c_str(), 10s));
  auto returned = Clock::now();
  // The join must come before released is read, as the thread writes it without a lock.
  letGo.join();
  EXPECT_GE(returned, released);  // it did not return while the name was still held
}

TEST_F(RelaunchBus, TheNameWaitGivesUpAtItsBound) {
  NameHolder holder(name);
  ASSERT_TRUE(holder.held());
  EXPECT_FALSE(waitUntilBusNameFree(name.c_str(), 200ms));
}

// With a zero limit the name has to be checked once before the deadline counts.
TEST_F(RelaunchBus, AFreeNameNeedsNoWait) { EXPECT_TRUE(waitUntilBusNameFree(name.c_str(), 0ms)); }
