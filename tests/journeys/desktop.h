// A desktop of the journey's own: an Xvfb display, a session bus, the accessibility bus and its
// registry, and plumo_shell started on them as a separate process with a fresh data directory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace plumo::journey {

using Env = std::vector<std::pair<std::string, std::string>>;

// A child process; stopped (SIGTERM, then SIGKILL) when it goes.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { stop(); }

  // Starts argv[0] with `env` added; its output goes to `log` (and `log`.err).
  void start(const std::vector<std::string>& argv, const Env& env, const std::string& log);
  pid_t pid() const { return pid_; }
  bool running();
  // The exit status once it ended within `limit` (128 + signal when killed by one), else -1.
  int waitExit(std::chrono::milliseconds limit);
  void stop();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

class Desktop {
 public:
  // Everything lives under `home`; the display is `width` x `height`.
  explicit Desktop(std::string home, int width = 1600, int height = 1000);
  ~Desktop();

  // Starts the display, the session bus and the accessibility bus; false with `why` set.
  bool start(std::string& why);
  const std::string& display() const { return display_; }
  const std::string& sessionBus() const { return bus_; }
  const std::string& home() const { return home_; }
  // The variables every program on this desktop runs with.
  Env environment() const;

 private:
  std::string home_, display_, bus_;
  int width_, height_;
  Process xvfb_, dbus_, a11yBus_, registry_;
};

}  // namespace plumo::journey
