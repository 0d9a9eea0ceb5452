// The fake tutor service program beside a journey: started in the journey's folder, its address
// read from what it prints, the packets it received read from its log, stopped by a signal.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/journeys/desktop.h"

namespace plumo::journey {

class FakeTutorProcess {
 public:
  // Starts it with its output and packet log under `dir`; with `closingMs` each turn ends with the
  // announcement that the student's turn closes in that time. False with `why` when no address
  // shows within 10 s.
  bool start(const std::string& dir, std::string& why, int closingMs = 0) {
    out_ = dir + "/fake-tutor.out";
    log_ = dir + "/fake-tutor-packets.log";
    std::vector<std::string> argv{PLUMO_FAKE_TUTOR_SERVICE, "--port", "0", "--max-seconds", "300", "--log", log_};
    if (closingMs > 0) argv.insert(argv.end(), {"--closing-ms", std::to_string(closingMs)});
    process_.start(argv, {}, out_);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < end;) {
      for (const auto& line : linesOf(out_))
        if (line.rfind("url ", 0) == 0) return url_ = line.substr(4), true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return why = "fake_tutor_service printed no address", false;
  }
  const std::string& url() const { return url_; }
  void stop() { process_.stop(); }

  // Every client message received so far: "ctl:<json>", "ctx:<bytes>", "txt:<json>", "pcm:<n>".
  std::vector<std::string> packets() const { return linesOf(log_); }
  size_t count(const std::string& packet) const {
    size_t n = 0;
    for (const auto& p : packets()) n += p == packet;
    return n;
  }
  // Waits until `done` holds for the packets or `limit` passes; the last test.
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    for (auto end = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
      if (done(packets())) return true;
      if (std::chrono::steady_clock::now() > end) return false;
    }
  }

 private:
  static std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  Process process_;
  std::string out_, log_, url_;
};

}  // namespace plumo::journey
