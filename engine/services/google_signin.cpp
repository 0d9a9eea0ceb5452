/*
 * Signs a user in with Google and turns the result into a session on the product's own auth
 * server. auth_google opens the loopback listener, sends the browser to Google through the app's
 * callback, and awaitCode holds the port until a request with the right state brings the code. The
 * code is then exchanged at the token endpoint for an ID token, which goes on to /auth/google.
 * Whatever refresh token comes back is stored, and that store is the one link to
 * googleFreshIdToken, which later gets new ID tokens without a browser. Failures come back as an
 * Outcome with an error text.
 */
#include "engine/services/google_signin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/bridge/app_callback.h"
#include "engine/services/base64.h"
#include "engine/services/fd.h"
#include "engine/services/secure_random.h"
#include "engine/services/settings.h"
#include "engine/services/signin.h"
#include "engine/services/token_files.h"

namespace plumo::services {
namespace {

using Clock = std::chrono::steady_clock;

// Both limits apply to one connection. Connections are served one after another, so a silent one
// can hold up the real redirect for at most 10 seconds.
constexpr size_t kRequestLimit = 8 * 1024;
constexpr auto kRequestTime = std::chrono::seconds(10);
// Content-Length has to equal the byte count of the HTML below, 43; change both together, or the
// browser cuts the page short or waits for more.
constexpr char kReplyPage[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 43\r\n\r\n"
    "<h2>Signed in! You can close this tab.</h2>";
constexpr char kBadRequest[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Settings are looked up whenever a GoogleClient is constructed, so each sign-in or refresh works
// with the values of that moment. The second argument is the default.
struct GoogleClient {
  std::string id = setting("PLUMO_GOOGLE_CLIENT_ID", "");
  std::string secret = setting("PLUMO_GOOGLE_CLIENT_SECRET", "");
  std::string authUrl = setting("PLUMO_GOOGLE_AUTH_URL", "https://accounts.google.com/o/oauth2/v2/auth");
  std::string tokenUrl = setting("PLUMO_GOOGLE_TOKEN_URL", "https://oauth2.googleapis.com/token");
};

// OAuth requires the code exchange to repeat the redirect URI of the authorization request
// exactly, so both take it from here.
std::string redirectUri() { return "http://127.0.0.1:" + std::to_string(kRedirectPort) + "/callback"; }

// 256 random bits per call. Base64url writes "-" and "_" in place of "+" and "/", which a query
// string would need escaped; auth_google puts the state into the URL as it is.
std::string randomUrlText() {
  uint8_t bytes[32];
  fillRandom(bytes, sizeof bytes);
  return base64urlEncode(bytes, sizeof bytes);
}

// The S256 method of PKCE: the browser URL carries only this hash, and the verifier itself follows
// in the token exchange, which ties the exchange to the party that began the sign-in.
std::string pkceChallenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64urlEncode(digest, sizeof digest);
}

// Byte count of a UTF-8 character judged by its lead byte: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives
// 3. A byte that cannot lead a character also gives 1, so callers always advance and must test for
// that case themselves.
size_t utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = utf8Length(c);
    // Length 1 for a byte of 0x80 or more means a stray continuation byte or an impossible lead.
    if (n == 1 && c >= 0x80) return false;
    // The last character is cut off; this test also keeps the loop below inside the view.
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Token values never reach an error text.
nlohmann::json redacted(nlohmann::json j) {
  // Works on the by-value copy, so the caller's reply keeps its tokens. The match is on part of
  // the key, which hides "token_type" as well as "id_token".
  if (j.is_object())
    for (auto& [key, value] : j.items())
      if (key.find("token") != std::string::npos && value.is_string()) value = "<redacted>";
  return j;
}

// One line of JSON. The replace handler turns invalid UTF-8 into U+FFFD where the default handler
// would throw, so building an error text cannot fail on odd input.
std::string compact(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// The HTTP status is not looked at: a token endpoint explains a refusal in a JSON body with
// "error", and idTokenOf needs that body to build its message.
bridge::Outcome<nlohmann::json> postTokenForm(const std::string& url, const std::string& form) {
  auto reply = httpExchange(
      {"POST", url, {"Content-Type: application/x-www-form-urlencoded"}, form, signinTimeoutSeconds()});
  if (!reply.ok()) return bridge::fail(reply.error());
  try {
    return nlohmann::json::parse(reply.value().body);
  } catch (const nlohmann::json::exception& e) {
    return bridge::fail(undecodableBody(e.what()));
  }
}

// "id_token" of a token endpoint reply, or the error text built from it.
bridge::Outcome<std::string> idTokenOf(const nlohmann::json& j, const char* errorWord, const char* noTokenText) {
  // The token wins over an "error" member. A refusal reads, for instance, "Google token error:
  // invalid_grant — " followed by the description, or by nothing if there is none.
  if (j.is_object() && j.contains("id_token") && j["id_token"].is_string()) return j["id_token"].get<std::string>();
  if (j.is_object() && j.contains("error") && j["error"].is_string()) {
    std::string desc = j.contains("error_description") && j["error_description"].is_string()
                           ? j["error_description"].get<std::string>()
                           : std::string();
    return bridge::fail(std::string(errorWord) + j["error"].get<std::string>() + " \u2014 " + desc);
  }
  return bridge::fail(std::string(noTokenText) + compact(redacted(j)));
}

// The query value of `name` in a request target, or none.
std::optional<std::string> queryValue(std::string_view target, std::string_view name) {
  // The value comes back still percent-encoded: "code" in "/callback?state=a&code=4%2Fx" gives
  // "4%2Fx". The first match counts, and "code=" gives an empty string, not none.
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  std::string prefix = std::string(name) + "=";
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // Comparing from the start of the piece with "=" included keeps "code" from matching "xcode=1"
    // or "codes=1".
    if (piece.substr(0, prefix.size()) == prefix) return std::string(piece.substr(prefix.size()));
    if (amp == std::string_view::npos) return std::nullopt;
    query = query.substr(amp + 1);
  }
}

// The words of a request line, split at runs of white space.
std::vector<std::string_view> words(std::string_view line) {
  // The views point into the caller's text, which must outlive them. "GET /callback?a=b
  // HTTP/1.1\r\n" gives three words, the line end counting as white space.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

void sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    // MSG_NOSIGNAL makes a closed connection an EPIPE error; without it SIGPIPE would by default
    // end the whole process. An error just stops the sending, since the sign-in does not depend on
    // the page arriving.
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
}

// Ends our side and reads what the browser still sends, so closing does not reset the reply away.
void finish(UniqueFd& conn) {
  ::shutdown(conn.get(), SHUT_WR);
  char buf[1024];
  // At most about a second in 100 ms polls, so a browser that keeps its side open cannot stall the
  // sign-in.
  auto until = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < until) {
    pollfd p{conn.get(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (::recv(conn.get(), buf, sizeof buf, 0) <= 0) break;
  }
  conn.reset();
}

// The first line of a request, read within the per-request byte and time limits; none if the
// browser sent too much, too slowly, or failed.
std::optional<std::string> readRequestLine(int fd) {
  std::string data;
  auto until = Clock::now() + kRequestTime;
  char buf[1024];
  while (data.find('\n') == std::string::npos) {
    // Besides enforcing the limit, this keeps the size passed to recv above zero; a zero-length
    // recv would return 0 and look like the end of the stream.
    if (data.size() >= kRequestLimit) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, kRequestLimit - data.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // The browser closed its side: what has arrived so far is taken as the line, even without a
    // line end.
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  // Keeps the line end and drops header bytes that arrived in the same read.
  return data.substr(0, data.find('\n') == std::string::npos ? data.size() : data.find('\n') + 1);
}

// Bound to the loopback address, so other machines cannot connect.
bridge::Outcome<UniqueFd> listenLoopback() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return bridge::fail("port " + std::to_string(kRedirectPort) + " busy: " + std::strerror(errno));
  // SO_REUSEADDR lets a new sign-in bind the port while connections of the previous one are still
  // in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kRedirectPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 8) != 0)
    return bridge::fail("port " + std::to_string(kRedirectPort) + " busy: " + std::strerror(errno));
  return fd;
}

// Waits for the redirect that carries our state. Strangers and malformed requests get 400 and the
// wait goes on; the whole wait is bounded.
bridge::Outcome<std::string> awaitCode(int listener, const std::string& state) {
  // One deadline on the steady clock for the whole wait; rejected requests do not extend it, and
  // changes of the system time do not move it.
  auto until = Clock::now() + std::chrono::seconds(settingSeconds("PLUMO_GOOGLE_REDIRECT_TIMEOUT_S", 300));
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return bridge::fail("timed out waiting for the Google redirect");
    pollfd p{listener, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (r < 0 && errno != EINTR) return bridge::fail(std::strerror(errno));
    if (r <= 0) continue;
    UniqueFd conn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
      // The peer gave up before it was accepted, or a signal came in; neither says anything about
      // the listener.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return bridge::fail(std::strerror(errno));
    }
    auto line = readRequestLine(conn.get());
    std::vector<std::string_view> w;
    // A line that is missing or not UTF-8 leaves w empty, which makes the request count as not
    // ours. The views in w stay valid because line lives to the end of the iteration.
    if (line && validUtf8(*line)) w = words(*line);
    std::string_view target = w.size() >= 2 ? w[1] : std::string_view();
    // Method, exact path and state must all match. A missing state is an empty optional and never
    // equals the expected string, and a browser's request for /favicon.ico fails on the path.
    bool ours = w.size() >= 2 && w[0] == "GET" && target.substr(0, target.find('?')) == "/callback" &&
                queryValue(target, "state") == state;
    if (!ours) {
      sendAll(conn.get(), kBadRequest, sizeof kBadRequest - 1);
      finish(conn);
      continue;
    }
    // With the right state but no code, as when the user declines, waiting longer is pointless, so
    // the sign-in ends here.
    auto code = queryValue(target, "code");
    if (!code) return bridge::fail("no code in OAuth redirect");
    sendAll(conn.get(), kReplyPage, sizeof kReplyPage - 1);
    finish(conn);
    // Decoded because formEncode escapes the code again for the token request; otherwise "%2F"
    // would go out as "%252F".
    return percent_decode(*code);
  }
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    ++i;
    // Sizes in bytes of the two characters after "%", 0 past the end. Counting characters keeps
    // the skip below from splitting a multi-byte one.
    size_t first = i < text.size() ? utf8Length(static_cast<unsigned char>(text[i])) : 0;
    size_t second = i + first < text.size() ? utf8Length(static_cast<unsigned char>(text[i + first])) : 0;
    if (first == 1 && second == 1 && hexValue(text[i]) >= 0 && hexValue(text[i + 1]) >= 0) {
      // "%2F" gives 0x2F, a plain "/". "%E9" gives 0xE9, which needs two bytes of UTF-8: 0xC3 and
      // 0xA9.
      unsigned v = static_cast<unsigned>(hexValue(text[i]) * 16 + hexValue(text[i + 1]));
      if (v < 0x80) {
        out += static_cast<char>(v);
      } else {
        out += static_cast<char>(0xC0 | (v >> 6));
        out += static_cast<char>(0x80 | (v & 0x3F));
      }
    } else {
      out += '%';
    }
    // A lead byte near the end can announce more bytes than are left, hence the min.
    i = std::min(text.size(), i + first + second);
  }
  return out;
}

// Makes a network exchange on every call; nothing is cached, and the stored refresh token stays as
// it is.
bridge::Outcome<std::string> googleFreshIdToken() {
  auto refresh = load_google_refresh();
  if (!refresh) return bridge::fail("no stored Google refresh token; sign in with Google first");
  GoogleClient client;
  auto reply = postTokenForm(client.tokenUrl, formEncode({{"client_id", client.id},
                                                          {"client_secret", client.secret},
                                                          {"refresh_token", *refresh},
                                                          {"grant_type", "refresh_token"}}));
  if (!reply.ok()) return bridge::fail(reply.error());
  return idTokenOf(reply.value(), "Google refresh error: ", "no id_token in Google refresh response: ");
}

}  // namespace plumo::services

namespace plumo::bridge::ops {

using namespace plumo::services;

Outcome<AuthResultDto> auth_google(Text base_url, std::optional<Text> token, AppCallback open_url) {
  AppCallbackRef openUrl(open_url);
  // Listening starts before the browser opens, so the redirect finds the port ready and a busy
  // port is reported without sending the user to Google.
  auto listener = listenLoopback();
  if (!listener.ok()) return fail(listener.error());
  GoogleClient client;
  const std::string state = randomUrlText();
  const std::string verifier = randomUrlText();
  // access_type=offline asks Google for a refresh token besides the ID token.
  openUrl.invoke(client.authUrl + "?client_id=" + client.id + "&redirect_uri=" + redirectUri() +
                 "&response_type=code&scope=openid%20email%20profile&access_type=offline&state=" + state +
                 "&code_challenge=" + pkceChallenge(verifier) + "&code_challenge_method=S256");
  auto code = awaitCode(listener.value().get(), state);
  // Frees the port before the slower network steps, so another sign-in can bind it.
  listener.value().reset();
  if (!code.ok()) return fail(code.error());

  auto exchanged = postTokenForm(client.tokenUrl, formEncode({{"code", code.value()},
                                                              {"client_id", client.id},
                                                              {"client_secret", client.secret},
                                                              {"redirect_uri", redirectUri()},
                                                              {"grant_type", "authorization_code"},
                                                              {"code_verifier", verifier}}));
  if (!exchanged.ok()) return fail(exchanged.error());
  auto idToken = idTokenOf(exchanged.value(), "Google token error: ", "no id_token in Google response: ");
  if (!idToken.ok()) return fail(idToken.error());
  const auto& j = exchanged.value();
  // Google leaves the refresh token out of some replies, for instance when consent was given
  // before; the stored one is then kept. Saving comes before the auth server is asked, so a
  // failure there does not lose it.
  if (j.is_object() && j.contains("refresh_token") && j["refresh_token"].is_string())
    save_google_refresh(j["refresh_token"].get<std::string>());

  nlohmann::json body = {{"id_token", idToken.value()}};
  std::vector<std::string> headers{"Content-Type: application/json"};
  // A caller that already has a session passes its token, which goes out both in the body and as
  // the bearer header.
  if (token) {
    body["existing_token"] = *token;
    headers.push_back("Authorization: Bearer " + *token);
  }
  auto reply = httpExchange({"POST", joinUrl(base_url, "/auth/google"), headers, compact(body), signinTimeoutSeconds()});
  if (!reply.ok()) return fail(reply.error());
  long status = reply.value().status;
  bool success = status >= 200 && status <= 299;
  std::fprintf(stderr, "[auth] /auth/google response %s%s%s\n", statusText(status).c_str(), success ? "" : ": ",
               success ? "" : reply.value().body.c_str());
  if (!success) return fail("auth server error: HTTP " + statusText(status) + " \u2014 " + reply.value().body);
  try {
    return parse_auth_response(nlohmann::json::parse(reply.value().body));
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

Outcome<Text> auth_google_fresh_id_token() { return googleFreshIdToken(); }

}  // namespace plumo::bridge::ops
