// The tutor service address as the app gives it: "scheme://host[:port][/...]" or "host:port".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plumo::tutor {

struct Endpoint {
  std::string host;    // as written; IPv6 literals keep their brackets
  std::string target;  // host:port for the channel
  bool tls = false;    // the scheme is https, in any case
  bool loopback = false;
};

// None when the text is not a URI with an authority ("invalid URI").
std::optional<Endpoint> parseEndpoint(std::string_view text);

// Header values gRPC accepts: visible ASCII and the blank.
bool validHeaderValue(std::string_view value);

}  // namespace plumo::tutor
