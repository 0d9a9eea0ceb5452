/*
 * Turns address text into an Endpoint, or into none at the first rule it breaks, and checks header
 * values. parseEndpoint works on views into the caller's text and narrows them step by step from
 * scheme to authority to host and port, so each check may rely on the ones before it.
 */
#include "engine/tutor/endpoint.h"

#include <algorithm>
#include <cctype>

namespace plumo::tutor {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool hostChar(char c) {
  static constexpr std::string_view extra = "-._~!$&'()*+,;=%";
  return isAlpha(c) || isDigit(c) || extra.find(c) != std::string_view::npos;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool loopbackHost(std::string_view host) {
  std::string h = lower(host);
  if (h == "localhost" || h == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad
  if (h.rfind("127.", 0) != 0) return false;
  int parts = 0;
  size_t i = 0;
  while (i <= h.size()) {
    size_t j = h.find('.', i);
    if (j == std::string::npos) j = h.size();
    std::string_view part(h.data() + i, j - i);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), isDigit) || std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

}  // namespace

std::optional<Endpoint> parseEndpoint(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;

  std::string_view rest = text;
  std::string scheme;
  if (size_t sep = text.find("://"); sep != std::string_view::npos) {
    std::string_view s = text.substr(0, sep);
    if (s.empty() || !isAlpha(s[0])) return std::nullopt;
    for (char c : s)
      if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme = lower(s);
    rest = text.substr(sep + 3);
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (scheme.empty() && authority.size() != rest.size()) return std::nullopt;  // a bare path
  // User info is cut off up to the last '@' and so reaches neither host nor target.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return std::nullopt;

  std::string_view host, port;
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    // The shortest literal let through is "[::]", whose closing bracket is at index 3.
    if (close == std::string_view::npos || close < 3) return std::nullopt;
    host = authority.substr(0, close + 1);
    for (char c : host.substr(1, host.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    // Splitting at the last colon leaves earlier ones in the host, where hostChar refuses them; an
    // IPv6 address therefore needs its brackets.
    size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), hostChar)) return std::nullopt;
  }
  // A colon must be followed by a port, and the limit of five digits keeps std::stoi below from
  // overflowing.
  if (authority.back() == ':' || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) return std::nullopt;
  if (!port.empty() && std::stoi(std::string(port)) > 65535) return std::nullopt;

  Endpoint e;
  e.tls = scheme == "https";
  e.host = std::string(host);
  // Without a port, host "a" becomes "a:443" under https and "a:80" under another scheme or none.
  e.target = e.host + ":" + (port.empty() ? std::string(e.tls ? "443" : "80") : std::string(port));
  e.loopback = loopbackHost(host);
  return e;
}

bool validHeaderValue(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace plumo::tutor
