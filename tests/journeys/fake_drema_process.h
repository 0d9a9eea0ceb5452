// The fake learning service program beside a journey: started with its recorded replies, its
// address read from what it prints, stopped by closing its input (and, failing that, a signal).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace plumo::journey {

class FakeDremaProcess {
 public:
  FakeDremaProcess() = default;
  FakeDremaProcess(const FakeDremaProcess&) = delete;
  FakeDremaProcess& operator=(const FakeDremaProcess&) = delete;
  ~FakeDremaProcess() { stop(); }

  // Starts it with its output in `log` and the routes of `more` over the recorded ones; false with
  // `why` when no address shows within 10 s.
  bool start(const std::string& log, std::string& why, const std::vector<std::string>& more = {}) {
    log_ = log;
    // Built before the fork: the child only execs.
    std::vector<std::string> args{PLUMO_FAKE_DREMA_SERVICE, "--port", "0", "--max-seconds", "300"};
    for (const auto& m : more) args.insert(args.end(), {"--more", m});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return why = "pipe failed", false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[0], STDIN_FILENO);
      close(fds[0]);
      close(fds[1]);
      if (!freopen(log.c_str(), "w", stdout)) _exit(126);
      execv(PLUMO_FAKE_DREMA_SERVICE, argv.data());
      _exit(127);
    }
    close(fds[0]);
    input_ = fds[1];
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < end;) {
      for (const auto& line : lines())
        if (line.rfind("url ", 0) == 0) return url_ = line.substr(4), true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return why = "fake_drema_service printed no address", false;
  }
  const std::string& url() const { return url_; }
  // "METHOD /path?query" of every request it has answered so far (no "?" without a query).
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& line : lines())
      if (line.rfind("seen ", 0) == 0) out.push_back(line.substr(5));
    return out;
  }
  // The same without their queries: "METHOD /path".
  std::vector<std::string> seen() const {
    std::vector<std::string> out = requests();
    for (auto& r : out) r = r.substr(0, r.find('?'));
    return out;
  }
  size_t count(const std::string& request) const {
    size_t n = 0;
    for (const auto& s : seen()) n += s == request;
    return n;
  }
  // The count once it reaches n or the limit passes: the app may show a reply's effect before the
  // service's log line is written.
  size_t countOnce(const std::string& request, size_t n,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    for (auto end = std::chrono::steady_clock::now() + limit;
         count(request) < n && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return count(request);
  }
  void stop() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ <= 0) return;
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i) {
      if (i == 50) kill(pid_, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

 private:
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::string log_, url_;
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace plumo::journey
