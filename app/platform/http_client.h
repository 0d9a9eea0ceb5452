// HttpClient: the app's HTTP client. One libcurl multi handle driven by one transport thread of
// its own, so the UI thread never waits on the network; each reply (or failure) is handed to the
// main context, where the task of its send() completes. Headers go out exactly as given, in order:
// ours replace libcurl's "Accept" (an empty value is sent empty), "Expect" is never sent and a bodyless POST carries no content
// type. Redirects are not followed; only http and https are spoken.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/async/liveness.h"
#include "base/async/task.h"

namespace plumo::app {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // upper case
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;  // none: no body, also for POST
};

struct HttpResponse {
  long status = 0;
  std::string body;
  HttpHeaders headers;  // of the final answer, names in lower case, in arrival order
  // The first value of a header (name in lower case), none when absent.
  std::optional<std::string> header(const std::string& lowerName) const {
    for (const auto& [n, v] : headers)
      if (n == lowerName) return v;
    return std::nullopt;
  }
};

// No reply arrived: no connection, name resolution, TLS, a reset, a time-out.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Time limits; a request that hits one fails with HttpError.
struct HttpSettings {
  std::chrono::milliseconds connectTimeout{15'000};
  std::chrono::seconds stallTimeout{60};  // no byte received for this long
};

// A bearer token (or any other secret) goes only over https, or plain http to this machine.
bool tokenMayTravelTo(const std::string& url);

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {});
  // Stops the transport thread; replies still on their way are dropped, never delivered.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Call on the main thread; the task completes there.
  async::Task<HttpResponse> send(HttpRequest request);
  // Requests sent and not yet completed (tests drain these before tearing down).
  size_t inFlight() const { return waiting_.size(); }

 private:
  struct Transport;
  HttpSettings settings_;
  std::map<uint64_t, async::Completer<HttpResponse>> waiting_;  // main thread only
  uint64_t nextId_ = 1;
  async::Liveness life_;
  std::unique_ptr<Transport> transport_;
};

}  // namespace plumo::app
