/*
 * Checks a sign-in address by its scheme and host, then asks the desktop's default handler to open
 * it. The check works on a lowercased copy, while the launch gets the address as received. A
 * refusal or a failed launch is raised as an exception.
 */
#include "app/bridge/url_opener.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace plumo::app {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

bool isOpenableSignInUrl(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;  // no blanks or control characters anywhere
  }
  std::string s = lower(url);
  bool https = s.rfind("https://", 0) == 0;
  bool http = !https && s.rfind("http://", 0) == 0;
  if (!https && !http) return false;
  std::string rest = s.substr(https ? 8 : 7);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string::npos) return false;  // user info could disguise the host
  std::string host;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    // The brackets stay on, as isLoopbackHost compares with "[::1]"; colons inside them do not
    // start a port.
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return false;
  return https || isLoopbackHost(host);
}

async::Task<void> openSignInUrl(std::string url) {
  if (!isOpenableSignInUrl(url)) throw std::invalid_argument("refusing to open a sign-in address that is not https: " + url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string why = error != nullptr ? error->message : "unknown error";
    // why already holds a copy of the message, so the GError can go.
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("could not open the sign-in page: " + why);
  }
  co_return;
}

}  // namespace plumo::app
