// A plumo_shell of this build started for a window test, with its own home and data directory,
// and the bounded waits such tests poll with.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace plumo::canvas::testing {

struct Shell {
  pid_t pid = -1;
  std::string dir;
  ~Shell() { stop(); }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  // What it wrote to "out" (standard output) or "err".
  std::string log(const std::string& stream = "out") const {
    std::ifstream in(dir + "/" + stream);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

inline bool waitFor(const std::function<bool()>& ready, std::chrono::seconds limit) {
  using namespace std::chrono_literals;
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

inline bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

inline void start(Shell& s, const std::string& home, const std::string& data) {
  s.dir = home;
  s.pid = fork();
  if (s.pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("PLUMO_DATA_DIR", data.c_str(), 1);
    (void)freopen((home + "/out").c_str(), "w", stdout);
    (void)freopen((home + "/err").c_str(), "w", stderr);
    std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "plumo_shell").string();
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
}

}  // namespace plumo::canvas::testing
