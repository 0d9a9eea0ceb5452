// A fake of the hosted language model's generateContent route on 127.0.0.1 (a FakeServer): a
// request log (path, the "key" parameter, body), answers scripted in order (status and body, or
// silence: the request is held until the fake stops or 5 s pass), and a default answer after
// the script runs out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_server.h"

namespace plumo::test {

class FakeHostedModel {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    bool silent = false;
  };
  struct Seen {
    std::string path, key, body, contentType;
  };

  // A 200 answer whose first candidate's first part holds `text`.
  static Answer text(const std::string& text) {
    nlohmann::json part{{"text", text}};
    nlohmann::json content{{"parts", nlohmann::json::array({part})}, {"role", "model"}};
    nlohmann::json candidate{{"content", content}};
    nlohmann::json body{{"candidates", nlohmann::json::array({candidate})}};
    return {200, body.dump(), false};
  }
  static Answer silence() { return {0, "", true}; }

  FakeHostedModel() {
    server_.http().Post(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    server_.start();
  }
  ~FakeHostedModel() { stop(); }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
  }
  std::string url() const { return server_.url(); }
  void script(Answer a) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(a));
  }
  void setDefault(Answer a) {
    std::lock_guard lock(mutex_);
    default_ = std::move(a);
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    Answer a;
    {
      std::unique_lock lock(mutex_);
      seen_.push_back({req.path, req.get_param_value("key"), req.body, req.get_header_value("Content-Type")});
      if (script_.empty()) {
        a = default_;
      } else {
        a = script_.front();
        script_.pop_front();
      }
      if (a.silent) {
        released_.wait_for(lock, std::chrono::seconds(5), [this] { return stopping_; });
        res.status = 503;
        return;
      }
    }
    res.status = a.status;
    res.set_content(a.body, "application/json");
  }

  FakeServer server_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::deque<Answer> script_;
  Answer default_ = text("0");
  std::vector<Seen> seen_;
  bool stopping_ = false;
};

}  // namespace plumo::test
