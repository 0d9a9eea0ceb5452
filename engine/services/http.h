// A blocking HTTP exchange on a fresh libcurl handle per call (the calls run on the engine's
// runtime threads), and the status texts the services put into their error messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/bridge/ops.h"

namespace plumo::services {

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  long timeoutSeconds = 0;  // 0: no limit
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// The reply, or the client's own error text for a transport failure.
bridge::Outcome<HttpReply> httpExchange(const HttpRequest& request);

// "404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string statusText(long status);

// "<base>" + path with every trailing "/" of the base removed.
std::string joinUrl(std::string base, const std::string& path);

// application/x-www-form-urlencoded from name/value pairs, in order.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

// The client's text for a body that is not JSON.
std::string undecodableBody(const std::string& parserError);

// One-time libcurl set-up, safe from any thread.
void ensureCurl();

}  // namespace plumo::services
