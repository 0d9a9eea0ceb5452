// A fake sync service for one test: the device, pairing, key-wrap and notebook routes of
// "/api/v1/sync" kept in memory on 127.0.0.1 (a FakeServer), with a request log, scripted replies
// per route that answer before the in-memory service does, and holds that keep a route's next
// request waiting (at most 5 s) until released. Several clients may share one fake, as devices
// share the real service. Routes are "METHOD path"; "METHOD /notebooks/*" stands for any id.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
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
    httplib::Headers headers;
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.count(name) > 0; }
  };
  struct Notebook {
    std::string id, ciphertext, wrappedDek, encryptedMeta, etag;  // the two keys Base64 as sent
    int64_t updatedAt = 0;
    std::optional<int64_t> deletedAt;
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
    http.Put(".*", handle);
    http.Patch(".*", handle);
    server_.start();
  }
  ~FakeSyncService() {
    {
      std::lock_guard lock(mutex_);
      holds_.clear();
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
  }

  std::string url() const { return server_.url(); }

  // Replies for "METHOD path" (path without the prefix), taken in order before the service answers.
  void script(const std::string& route, int status, std::string body = "{}", httplib::Headers headers = {}) {
    std::lock_guard lock(mutex_);
    scripted_[route].push_back({status, std::move(body), std::move(headers)});
  }
  // The next request on `route` waits until release() (or 5 s).
  void hold(const std::string& route) {
    std::lock_guard lock(mutex_);
    holds_[route] = Hold{};
  }
  bool held(const std::string& route) {
    std::lock_guard lock(mutex_);
    auto it = holds_.find(route);
    return it != holds_.end() && it->second.waiting;
  }
  void release(const std::string& route) {
    {
      std::lock_guard lock(mutex_);
      holds_.erase(route);
    }
    changed_.notify_all();
  }
  // Notebook writes over this many bytes of ciphertext answer 413.
  void setMaxSize(size_t bytes) {
    std::lock_guard lock(mutex_);
    maxSize_ = bytes;
  }
  void setQuotaLimit(int64_t limit) {
    std::lock_guard lock(mutex_);
    quotaLimit_ = limit;
  }
  // The service's clock (ms since the epoch): update times and code expiry.
  void setNow(int64_t ms) {
    std::lock_guard lock(mutex_);
    now_ = ms;
  }
  std::vector<Notebook> notebooks() {
    std::lock_guard lock(mutex_);
    std::vector<Notebook> out;
    for (auto& [id, n] : notebooks_) out.push_back(n);
    return out;
  }
  std::optional<Notebook> notebook(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = notebooks_.find(id);
    if (it == notebooks_.end()) return std::nullopt;
    return it->second;
  }
  // A notebook put in place as another device would (Base64 keys as they are sent).
  std::string addNotebook(std::string ciphertext, std::string wrappedDek, std::string encryptedMeta,
                          std::optional<int64_t> deletedAt = std::nullopt) {
    std::lock_guard lock(mutex_);
    Notebook n{"nb" + std::to_string(++nextNotebook_), std::move(ciphertext), std::move(wrappedDek),
               std::move(encryptedMeta), nextEtag(), ++now_, deletedAt};
    notebooks_[n.id] = n;
    return n.id;
  }
  void clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }
  std::vector<Seen> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  size_t count(const std::string& route) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& s : log_) n += matches(route, s.method + " " + s.path);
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
    httplib::Headers headers;
  };
  struct Hold {
    bool waiting = false;
  };

  static bool matches(const std::string& route, const std::string& actual) {
    if (route == actual) return true;
    if (route.size() < 2 || route.compare(route.size() - 2, 2, "/*") != 0) return false;
    std::string head = route.substr(0, route.size() - 1);
    return actual.rfind(head, 0) == 0 && actual.find('/', head.size()) == std::string::npos;
  }
  static std::string base64Decoded(const std::string& text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
      int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+' ? 62 : c == '/' ? 63 : -1;
      if (v < 0) continue;
      buffer = (buffer << 6) | static_cast<unsigned>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
      }
    }
    return out;
  }
  std::string nextEtag() { return "e" + std::to_string(++nextEtag_); }
  int64_t quotaUsed() const {
    int64_t used = 0;
    for (const auto& [id, n] : notebooks_) used += static_cast<int64_t>(n.ciphertext.size());
    return used;
  }
  static std::string decodedSegment(const std::string& raw) { return httplib::detail::decode_url(raw, false); }
  // A stale If-Match: one that is given, not empty and not the current etag.
  static bool stale(const httplib::Request& req, const Notebook& n) {
    if (!req.has_header("If-Match")) return false;
    std::string given = req.get_header_value("If-Match");
    return !given.empty() && given != n.etag;
  }
  static bool sameCode(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
  }
  static nlohmann::json listed(const Notebook& n) {
    nlohmann::json j = {{"id", n.id},          {"wrapped_dek", n.wrappedDek},
                        {"encrypted_meta", n.encryptedMeta}, {"etag", n.etag},
                        {"size", n.ciphertext.size()}, {"updated_at", n.updatedAt}};
    j["deleted_at"] = n.deletedAt ? nlohmann::json(*n.deletedAt) : nlohmann::json(nullptr);
    return j;
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    std::string target = req.target.substr(0, req.target.find('?'));
    std::string path = target.rfind(kPrefix, 0) == 0 ? target.substr(std::string(kPrefix).size()) : target;
    log_.push_back({req.method, path, req.body, req.get_header_value("X-Sync-Device-Id"), req.headers});
    std::string route = req.method + " " + path;
    for (auto& [pattern, hold] : holds_) {
      if (!matches(pattern, route)) continue;
      hold.waiting = true;
      std::string key = pattern;
      changed_.wait_for(lock, std::chrono::seconds(5), [&] { return stopping_ || holds_.count(key) == 0; });
      holds_.erase(key);
      break;
    }
    if (quotaLimit_) {
      res.set_header("x-sync-quota-used", std::to_string(quotaUsed()));
      res.set_header("x-sync-quota-limit", std::to_string(*quotaLimit_));
    }
    for (auto& [pattern, queue] : scripted_) {
      if (!matches(pattern, route) || queue.empty()) continue;
      Scripted s = queue.front();
      queue.pop_front();
      res.status = s.status;
      for (auto& [name, value] : s.headers) res.set_header(name, value);
      res.set_content(s.body, "application/json");
      return;
    }
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    auto reply = [&](int status, nlohmann::json j) {
      res.status = status;
      res.set_content(j.dump(), "application/json");
    };
    auto text = [&](const char* key) { return body.is_object() ? body.value(key, "") : std::string(); };
    if (route == "POST /devices") {
      std::string id = "dev" + std::to_string(++nextDevice_);
      devices_[id] = {text("label"), text("public_key")};
      return reply(201, {{"id", id}});
    }
    if (route == "GET /devices") {
      nlohmann::json list = nlohmann::json::array();
      for (auto& [id, d] : devices_) list.push_back({{"id", id}, {"label", d.label}, {"fingerprint", nullptr}});
      return reply(200, {{"devices", list}});
    }
    if (route == "POST /pairings") {
      std::string id = text("device_id");
      std::string code = std::to_string(100000 + (++nextCode_ * 7919) % 900000);
      codes_[code] = {id, now_ + 600'000};
      return reply(201, {{"code", code}, {"expires_at", static_cast<double>(now_ + 600'000)}});
    }
    if (route == "POST /pairings/claim") {
      if (wrongClaims_ >= 5) return reply(429, {{"code", "too_many_attempts"}});
      std::string given = text("code");
      const Code* found = nullptr;
      for (auto& [code, c] : codes_)
        if (sameCode(code, given)) found = &c;
      if (found == nullptr) {
        ++wrongClaims_;
        return reply(404, {{"code", "not_found"}, {"message", "No such code."}});
      }
      if (found->expiresAt <= now_) return reply(410, {{"code", "expired"}});
      const Device& d = devices_[found->deviceId];
      return reply(200, {{"device_id", found->deviceId}, {"label", d.label}, {"public_key", d.publicKey}});
    }
    if (req.method == "DELETE" && path.rfind("/pairings/", 0) == 0) {
      std::string id = decodedSegment(path.substr(10));
      for (auto it = codes_.begin(); it != codes_.end();) it = it->second.deviceId == id ? codes_.erase(it) : std::next(it);
      res.status = 204;
      return;
    }
    if (route == "POST /key-wraps") {
      wraps_[text("target_device_id")] = text("wrapped_master");
      res.status = 201;
      return;
    }
    if (route == "GET /key-wraps/me") {
      auto it = wraps_.find(req.get_header_value("X-Sync-Device-Id"));
      if (it == wraps_.end()) return reply(404, {{"code", "not_found"}});
      return reply(200, {{"wrapped_master", it->second}});
    }
    if (route == "GET /notebooks") {
      nlohmann::json list = nlohmann::json::array();
      for (auto& [id, n] : notebooks_) list.push_back(listed(n));
      return reply(200, {{"notebooks", list}});
    }
    if (route == "POST /notebooks") {
      std::string ciphertext = base64Decoded(text("ciphertext"));
      if (maxSize_ && ciphertext.size() > *maxSize_) return reply(413, {{"code", "too_large"}});
      Notebook n{"nb" + std::to_string(++nextNotebook_), ciphertext, text("wrapped_dek"), text("encrypted_meta"),
                 nextEtag(), ++now_, std::nullopt};
      notebooks_[n.id] = n;
      return reply(201, {{"id", n.id}, {"etag", n.etag}, {"updated_at", n.updatedAt}, {"size", ciphertext.size()}});
    }
    if (path.rfind("/notebooks/", 0) == 0) {
      std::string id = decodedSegment(path.substr(11));
      auto it = notebooks_.find(id);
      if (it == notebooks_.end()) return reply(404, {{"code", "not_found"}});
      Notebook& n = it->second;
      if (req.method == "GET") {
        res.status = 200;
        res.set_header("ETag", n.etag);
        res.set_content(n.ciphertext, "application/octet-stream");
        return;
      }
      if (req.method == "PUT" || req.method == "PATCH") {
        if (stale(req, n)) return reply(412, {{"code", "precondition_failed"}});
        if (req.method == "PUT") {
          if (maxSize_ && req.body.size() > *maxSize_) return reply(413, {{"code", "too_large"}});
          n.ciphertext = req.body;
        } else {
          n.encryptedMeta = text("encrypted_meta");
          if (body.is_object() && body.contains("wrapped_dek")) n.wrappedDek = text("wrapped_dek");
        }
        n.etag = nextEtag();
        n.updatedAt = ++now_;
        return reply(200, {{"etag", n.etag}, {"updated_at", n.updatedAt}, {"size", n.ciphertext.size()}});
      }
    }
    reply(404, {{"code", "no_route"}});
  }

  struct Code {
    std::string deviceId;
    int64_t expiresAt = 0;
  };

  FakeServer server_;
  std::mutex mutex_;
  std::vector<Seen> log_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, std::deque<Scripted>> scripted_;
  std::map<std::string, Hold> holds_;
  std::map<std::string, Device> devices_;
  std::map<std::string, Code> codes_;
  std::map<std::string, std::string> wraps_;  // device id -> Base64
  std::map<std::string, Notebook> notebooks_;
  std::optional<size_t> maxSize_;
  std::optional<int64_t> quotaLimit_;
  int64_t now_ = 1'700'000'000'000;
  int nextDevice_ = 0;
  int nextCode_ = 0;
  int nextEtag_ = 0;
  int nextNotebook_ = 0;
  int wrongClaims_ = 0;
};

}  // namespace plumo::test
