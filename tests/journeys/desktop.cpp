/*
 * Starts and stops child processes, and uses four of them to bring up a private desktop under one
 * home directory. The order of the start matters: the display comes first because its number goes
 * into environment(), which the session bus, the accessibility launcher and the registry are then
 * started with. The waits have limits, and a failed step returns false with a reason, leaving
 * whatever already runs to the destructor. The destructor stops them in the reverse order, so that
 * each goes before what it depends on.
 */
#include "tests/journeys/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace plumo::journey {

// Ends any earlier child first, so one Process holds at most one. The parent returns right after
// the fork and never learns here whether the program ran: a log that cannot be opened shows up
// later as exit status 126, a failed exec as 127.
void Process::start(const std::vector<std::string>& argv, const Env& env, const std::string& log) {
  stop();
  status_ = -1;
  pid_ = fork();
  if (pid_ != 0) return;
  // Its own process group, so a stop reaches what it starts too.
  setpgid(0, 0);
  unsetenv("NO_AT_BRIDGE");  // any value turns the toolkit's accessibility bridge off
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  if (!log.empty()) {
    if (!freopen(log.c_str(), "w", stdout) || !freopen((log + ".err").c_str(), "w", stderr)) _exit(126);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

bool Process::running() { return pid_ > 0 && waitExit(0ms) < 0; }

// Polls without blocking, and looks at least once even with a limit of 0, which running() relies
// on. Once the child is reaped pid_ is cleared and the status kept, so later calls return the same
// answer. A child killed by SIGTERM (15) gives 143.
int Process::waitExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return status_;
  auto end = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      return status_;
    }
    if (limit.count() > 0) std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

void Process::stop() {
  if (pid_ <= 0) return;
  // The child makes its own group after the fork, so a very early stop may find no such group yet;
  // the second kill reaches the child itself.
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
  if (waitExit(5s) < 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitExit(5s);
  }
}

Desktop::Desktop(std::string home, int width, int height) : home_(std::move(home)), width_(width), height_(height) {}

Desktop::~Desktop() {
  registry_.stop();
  a11yBus_.stop();
  dbus_.stop();
  xvfb_.stop();
}

namespace {

bool waitFor(const auto& ready, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

}  // namespace

Env Desktop::environment() const {
  return {{"DISPLAY", display_},
          {"DBUS_SESSION_BUS_ADDRESS", bus_},
          {"HOME", home_},
          {"XDG_RUNTIME_DIR", home_ + "/run"},
          {"XDG_CONFIG_HOME", home_ + "/config"},
          {"XDG_DATA_HOME", home_ + "/share"},
          {"XDG_CACHE_HOME", home_ + "/cache"},
          {"GSETTINGS_BACKEND", "memory"}};
}

bool Desktop::start(std::string& why) {
  for (const char* d : {"/run", "/config", "/share", "/cache"}) fs::create_directories(home_ + d);
  fs::permissions(home_ + "/run", fs::perms::owner_all, fs::perm_options::replace);

  // The display picks a free number itself and tells it through a pipe.
  int fds[2];
  if (pipe(fds) != 0) return why = "pipe failed", false;
  xvfb_.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
               std::to_string(width_) + "x" + std::to_string(height_) + "x24", "-nolisten", "tcp", "-ac", "-noreset"},
              {}, home_ + "/xvfb.log");
  // The parent must drop its copy of the write end, or the read below could not see end of file if
  // Xvfb died without writing a number.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;) {
    if (poll(&p, 1, 200) <= 0) continue;
    char c = 0;
    ssize_t n = read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) return why = "Xvfb did not start (is xvfb installed?)", false;
  display_ = ":" + number;

  bus_ = "unix:path=" + home_ + "/run/bus";
  dbus_.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_}, environment(),
              home_ + "/dbus.log");
  if (!waitFor([&] { return fs::exists(home_ + "/run/bus"); }, 10s)) return why = "the session bus did not start", false;

  a11yBus_.start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, environment(), home_ + "/a11y.log");
  // The launcher being alive is not enough: dbus-send exits with 0 only once the accessibility bus
  // has answered on the session bus.
  std::string ask = "env DISPLAY=" + display_ + " DBUS_SESSION_BUS_ADDRESS=" + bus_ +
                    " dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress "
                    ">/dev/null 2>&1";
  if (!waitFor([&] { return std::system(ask.c_str()) == 0; }, 10s))
    return why = "the accessibility bus did not start (is at-spi2-core installed?)", false;
  registry_.start({"/usr/libexec/at-spi2-registryd"}, environment(), home_ + "/registry.log");
  return true;
}

}  // namespace plumo::journey
