#include "app/platform/relaunch.h"

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace plumo::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(20);
// One question to the bus may take this long whatever is left of the wait: a wait that is nearly
// over still gets its answer instead of a time-out.
constexpr int kBusCallTimeoutMs = 1000;

// The kernel's copy of the arguments this process was started with, program path first.
std::vector<std::string> ownArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::chrono::milliseconds remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

bool processGone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;  // EPERM: it exists under another user
  // A process that has exited but is not reaped yet still answers kill().
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

// Whether some connection owns `name`; nullopt when the bus cannot answer.
std::optional<bool> nameHasOwner(GDBusConnection* bus, const char* name) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) return std::nullopt;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  return owned != FALSE;
}

}  // namespace

void relaunchApp() {
  g_autofree gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  std::vector<std::string> args = ownArguments();
  if (exe != nullptr && !args.empty()) {
    // The executable's own path first, then the original vector from its program name on.
    std::vector<char*> argv{exe};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar** env = g_environ_setenv(g_get_environ(), kRelaunchOfVariable, std::to_string(getpid()).c_str(), TRUE);
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice: the new process outlives this one unowned.
    g_spawn_async(nullptr, argv.data(), env, G_SPAWN_FILE_AND_ARGV_ZERO, nullptr, nullptr, nullptr, nullptr);
    g_strfreev(env);
  }
  std::fflush(nullptr);
  std::exit(0);
}

bool waitUntilBusNameFree(const char* name, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  for (;;) {
    std::optional<bool> owned = nameHasOwner(bus, name);
    if (!owned) return false;
    if (!*owned) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(kPollInterval, remaining(deadline)));
  }
}

bool waitUntilProcessGone(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    if (processGone(pid)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(kPollInterval, remaining(deadline)));
  }
}

void awaitRelaunchedPredecessor(const char* busName, std::chrono::milliseconds limit) {
  const char* value = g_getenv(kRelaunchOfVariable);
  if (value == nullptr) return;
  std::string text = value;
  g_unsetenv(kRelaunchOfVariable);  // not for the programs this one starts

  auto deadline = Clock::now() + limit;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  bool valid = ec == std::errc() && end == text.data() + text.size() && pid > 1 && pid != getpid();
  if (valid) waitUntilProcessGone(pid, remaining(deadline));
  if (busName != nullptr) waitUntilBusNameFree(busName, remaining(deadline));
}

}  // namespace plumo::app
