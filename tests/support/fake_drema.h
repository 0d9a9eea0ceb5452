// A fake Drema learning service for one test: a FakeServer on 127.0.0.1 whose routes ("GET
// /api/v1/goals") answer from queues of replies the test sets up, and which logs every request
// (method, path, raw query, headers, body). A reply may be held until the test releases it, or
// stall (no byte sent) until the fake stops. Waits are bounded (5 s).
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace plumo::test {

class FakeDrema {
 public:
  struct Reply {
    int status = 200;
    std::string body = "{}";
    bool hold = false;   // answered once release() is called
    bool stall = false;  // never answered while the fake runs
    std::string location;
    std::string contentType = "application/json";
  };
  struct Seen {
    std::string method, path, query, target, body;
    httplib::Headers headers;
    bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  explicit FakeDrema(int port = 0) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    auto& http = server_.http();
    http.Get(".*", handle);
    http.Post(".*", handle);
    http.Put(".*", handle);
    http.Patch(".*", handle);
    http.Delete(".*", handle);
    server_.start(port);
  }
  ~FakeDrema() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
  }

  std::string url() const { return server_.url(); }
  int port() const { return server_.port(); }

  // Queues replies for "METHOD path", taken in order; the last one taken answers later requests too.
  void on(const std::string& route, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[route].push_back(std::move(reply));
  }
  void on(const std::string& route, int status, std::string body) { on(route, Reply{status, std::move(body), false, false, {}}); }
  // Every reply of the route waits `ms` before it is sent (a slow service, for a person to watch).
  void delay(const std::string& route, int ms) {
    std::lock_guard lock(mutex_);
    delays_[route] = ms;
  }

  std::vector<Seen> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  size_t count(const std::string& route) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& s : log_) n += (s.method + " " + s.path) == route;
    return n;
  }
  size_t held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  // Waits until `n` requests are held.
  bool waitHeld(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return held_ >= n; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    Reply reply{404, R"({"error":"no such route"})", false, false, {}};
    int delayMs = 0;
    {
      std::unique_lock lock(mutex_);
      auto q = req.target.find('?');
      log_.push_back({req.method, req.path, q == std::string::npos ? "" : req.target.substr(q + 1), req.target,
                      req.body, req.headers});
      std::string route = req.method + " " + req.path;
      auto it = routes_.find(route);
      if (it != routes_.end() && !it->second.empty()) {
        reply = last_[route] = it->second.front();
        it->second.pop_front();
      } else if (auto l = last_.find(route); l != last_.end()) {
        reply = l->second;
      }
      if (auto d = delays_.find(route); d != delays_.end()) delayMs = d->second;
      if (reply.hold || reply.stall) {
        ++held_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return stopping_ || (reply.hold && released_); });
      }
    }
    if (delayMs > 0) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(delayMs), [&] { return stopping_; });
    }
    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    res.set_content(reply.body, reply.contentType);
  }

  FakeServer server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::deque<Reply>> routes_;
  std::map<std::string, Reply> last_;
  std::map<std::string, int> delays_;
  std::vector<Seen> log_;
  size_t held_ = 0;
  bool released_ = false;
  bool stopping_ = false;
};

}  // namespace plumo::test
