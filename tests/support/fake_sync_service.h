// A fake sync service for one test: the device, pairing and key-wrap routes of "/api/v1/sync" kept
// in memory on 127.0.0.1 (a FakeServer), with a request log and scripted replies per route that
// answer before the in-memory service does. Several clients may share one fake, as devices share
// the real service.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_server.h"

namespace plumo::test {

class FakeSyncService {
 public:
  static constexpr const char* kPrefix = "/api/v1/sync";
  struct Seen {
    std::string method, path, body, deviceId;
  };
  struct Device {
    std::string label, publicKey;  // Base64 as sent
  };

  FakeSyncService() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    auto& http = server_.http();
    http.Get(".*", handle);
    http.Post(".*", handle);
    http.Delete(".*", handle);
    server_.start();
  }
  ~FakeSyncService() { server_.stop(); }

  std::string url() const { return server_.url(); }

  // Replies for "METHOD path" (path without the prefix), taken in order before the service answers.
  void script(const std::string& route, int status, std::string body = "{}") {
    std::lock_guard lock(mutex_);
    scripted_[route].push_back({status, std::move(body)});
  }
  std::vector<Seen> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  size_t count(const std::string& route) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& s : log_) n += s.method + " " + s.path == route;
    return n;
  }
  std::map<std::string, Device> devices() {
    std::lock_guard lock(mutex_);
    return devices_;
  }
  // A key wrap stored as it arrived (Base64).
  void putKeyWrap(const std::string& deviceId, const std::string& wrapped) {
    std::lock_guard lock(mutex_);
    wraps_[deviceId] = wrapped;
  }

 private:
  struct Scripted {
    int status;
    std::string body;
  };

  void answer(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    std::string path = req.path.rfind(kPrefix, 0) == 0 ? req.path.substr(std::string(kPrefix).size()) : req.path;
    log_.push_back({req.method, path, req.body, req.get_header_value("X-Sync-Device-Id")});
    std::string route = req.method + " " + path;
    if (auto it = scripted_.find(route); it != scripted_.end() && !it->second.empty()) {
      Scripted s = it->second.front();
      it->second.pop_front();
      res.status = s.status;
      res.set_content(s.body, "application/json");
      return;
    }
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    auto reply = [&](int status, nlohmann::json j) {
      res.status = status;
      res.set_content(j.dump(), "application/json");
    };
    if (route == "POST /devices") {
      std::string id = "dev" + std::to_string(++nextDevice_);
      devices_[id] = {body.value("label", ""), body.value("public_key", "")};
      return reply(201, {{"id", id}});
    }
    if (route == "POST /pairings") {
      std::string id = body.value("device_id", "");
      std::string code = std::to_string(100000 + (++nextCode_ * 7919) % 900000);
      codes_[code] = id;
      return reply(201, {{"code", code}, {"expires_at", 1'700'000'600'000.0}});
    }
    if (route == "POST /pairings/claim") {
      auto it = codes_.find(body.value("code", ""));
      if (it == codes_.end()) return reply(404, {{"code", "not_found"}, {"message", "No such code."}});
      const Device& d = devices_[it->second];
      return reply(200, {{"device_id", it->second}, {"label", d.label}, {"public_key", d.publicKey}});
    }
    if (req.method == "DELETE" && path.rfind("/pairings/", 0) == 0) {
      std::string id = path.substr(10);
      for (auto it = codes_.begin(); it != codes_.end();) it = it->second == id ? codes_.erase(it) : std::next(it);
      res.status = 204;
      return;
    }
    if (route == "POST /key-wraps") {
      wraps_[body.value("target_device_id", "")] = body.value("wrapped_master", "");
      res.status = 201;
      return;
    }
    if (route == "GET /key-wraps/me") {
      auto it = wraps_.find(req.get_header_value("X-Sync-Device-Id"));
      if (it == wraps_.end()) return reply(404, {{"code", "not_found"}});
      return reply(200, {{"wrapped_master", it->second}});
    }
    reply(404, {{"code", "no_route"}});
  }

  FakeServer server_;
  std::mutex mutex_;
  std::vector<Seen> log_;
  std::map<std::string, std::deque<Scripted>> scripted_;
  std::map<std::string, Device> devices_;
  std::map<std::string, std::string> codes_;  // code -> device id
  std::map<std::string, std::string> wraps_;  // device id -> Base64
  int nextDevice_ = 0;
  int nextCode_ = 0;
};

}  // namespace plumo::test
