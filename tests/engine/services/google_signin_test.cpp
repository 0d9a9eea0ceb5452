// Google sign-in through the real engine: this process is the app (it answers the consent-URL
// callback) and the browser (it connects to the loopback redirect); the token endpoint and the
// product web API are fakes on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/bridge/plumo_bridge_abi.h"
#include "tests/engine/services/fake_server.h"
#include "tests/engine/services/google_browser.h"
#include "tests/engine/services/jwt.h"
#include "tests/engine/services/temp_dir.h"
#include "tests/support/engine_host.h"

namespace plumo::test {
namespace {

using bridge::Fn;
namespace fs = std::filesystem;

// Plays both the app and the browser around one sign-in: startSignin yields a result port and the
// consent URL, browse sends the redirect, and result collects the outcome from the port. Fakes
// supplies the token endpoint and the web API, and points the engine at the token endpoint through
// environment variables, so it must exist before a sign-in starts. The hash helper here checks
// that the verifier sent to the token endpoint matches the challenge in the consent URL.
std::string base64urlOfSha256(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return base64url(std::string(reinterpret_cast<char*>(d), sizeof d));
}

// Both handlers capture this, so a Fakes object must stay where it was built while its servers
// run. They read tokenReply and refreshPath at request time, which lets a test change the reply
// between calls without restarting anything.
struct Fakes {
  FakeServer google, api;
  std::string tokenReply = R"({"id_token":"idt","refresh_token":"rt"})";
  bool refreshStoredBeforeApi = false;
  std::string refreshPath;
  Fakes() {
    google.http().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      google.record(req);
      res.status = 400;  // an id_token decides, whatever the status
      res.set_content(tokenReply, "application/json");
    });
    api.http().Post("/auth/google", [this](const httplib::Request& req, httplib::Response& res) {
      api.record(req);
      // Evaluated inside the handler, so it records whether the refresh token was already on disk
      // when the API was called, not merely by the end of the sign-in.
      refreshStoredBeforeApi = fs::exists(refreshPath);
      res.set_content(R"({"token":"acct","uid":"u9","name":"Nia","provider":"google"})", "application/json");
    });
    // Routes are registered before the servers start, and the token URL is exported only after
    // that.
    google.start();
    api.start();
    ::setenv("PLUMO_GOOGLE_TOKEN_URL", (google.url() + "/token").c_str(), 1);
    ::setenv("PLUMO_GOOGLE_AUTH_URL", "https://accounts.example/o/oauth2/v2/auth", 1);
    ::setenv("PLUMO_GOOGLE_CLIENT_ID", "cid", 1);
    ::setenv("PLUMO_GOOGLE_CLIENT_SECRET", "csecret", 1);
  }
};

// A timeout gives an empty envelope instead of blocking the test forever.
Bytes result(int64_t port) { return host().wait(port, std::chrono::seconds(20)).value_or(Bytes{}); }

// One test, so one process holds port 33551 at a time.
TEST(GoogleSignin, TheBrowserRedirectSignsInAndStrangersAreTurnedAway) {
  TempDir dir;
  host().call<Fn::auth_set_data_dir>(dir.path());
  Fakes fakes;
  // Must be set before the sign-in, since the API handler looks at this path while the request is
  // being served.
  fakes.refreshPath = dir / "google_refresh.json";

  // Full sign-in: a stranger first, then our redirect with an escaped code.
  auto [port, url] = startSignin(fakes.api.url() + "/", std::string("guest-token"));
  ASSERT_FALSE(url.empty());
  // rfind with position 0 is a prefix test. The state and the code challenge are not pinned as
  // text; they are read out with queryParam below.
  EXPECT_EQ(url.rfind("https://accounts.example/o/oauth2/v2/auth?client_id=cid&redirect_uri=http://127.0.0.1:33551/"
                      "callback&response_type=code&scope=openid%20email%20profile&access_type=offline",
                      0),
            0u)
      << url;
  std::string state = queryParam(url, "state");
  ASSERT_FALSE(state.empty());
  EXPECT_EQ(queryParam(url, "code_challenge_method"), "S256");
  // A wrong state and a wrong path are each refused with 400, yet the sign-in keeps listening: the
  // correct redirect that follows still succeeds.
  EXPECT_EQ(browse("/callback?state=wrong&code=x").substr(0, 15), "HTTP/1.1 400 Ba");
  EXPECT_EQ(browse("/other?state=" + state + "&code=x").substr(0, 15), "HTTP/1.1 400 Ba");
  // The xcode parameter comes first to show that "code" is matched as a whole name. The escapes in
  // a%2Fb%e9 are decoded before the exchange, where the form carries "a/b" followed by U+00E9.
  EXPECT_EQ(browse("/callback?xcode=1&state=" + state + "&code=a%2Fb%e9"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 43\r\n\r\n"
            "<h2>Signed in! You can close this tab.</h2>");
  Bytes env = result(port);
  ASSERT_EQ(statusOf(env), 0) << textOf(env);
  auto signedIn = valueOf<bridge::AuthResultDto>(env);
  EXPECT_EQ(signedIn.token, "acct");
  EXPECT_EQ(signedIn.user.provider, "google");

  auto exchange = fakes.google.seen().at(0);
  httplib::Params form;
  httplib::detail::parse_query_text(exchange.body, form);
  EXPECT_EQ(form.find("code")->second, "a/b\u00e9");
  EXPECT_EQ(form.find("client_secret")->second, "csecret");
  EXPECT_EQ(form.find("redirect_uri")->second, "http://127.0.0.1:33551/callback");
  EXPECT_EQ(form.find("grant_type")->second, "authorization_code");
  // The proof key ties the two steps together: base64url of the SHA-256 of the verifier must equal
  // the challenge that went out in the URL.
  EXPECT_EQ(base64urlOfSha256(form.find("code_verifier")->second), queryParam(url, "code_challenge"));
  EXPECT_TRUE(fakes.refreshStoredBeforeApi);
  // The stored token file is readable and writable by its owner alone, an exact match on mode
  // 0600.
  EXPECT_EQ(std::filesystem::status(fakes.refreshPath).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  auto apiCall = fakes.api.seen().at(0);
  // The guest token travels twice, as existing_token in the body and as the bearer value in the
  // header.
  EXPECT_EQ(apiCall.body, R"({"existing_token":"guest-token","id_token":"idt"})");
  EXPECT_EQ(apiCall.header("Authorization"), "Bearer guest-token");
  EXPECT_EQ(apiCall.header("X-Device-Platform"), "");

  // Our state without a code ends the call; nothing is written to the browser.
  std::tie(port, url) = startSignin(fakes.api.url(), std::nullopt);
  // An empty string means the connection was made and then closed without an answer; a refused
  // connection would have returned "connect failed".
  EXPECT_EQ(browse("/callback?state=" + queryParam(url, "state") + "&error=access_denied"), "");
  env = result(port);
  EXPECT_EQ(textOf(env), "no code in OAuth redirect");

  // Token endpoint errors; token values never reach the text.
  struct Case {
    std::string reply, error;
  } cases[] = {{R"({"error":"x"})", "Google token error: x \u2014 "},
               {R"({"error":"bad","error_description":"why"})", "Google token error: bad \u2014 why"},
               {R"({"access_token":"secret-at","n":1})",
                R"(no id_token in Google response: {"access_token":"<redacted>","n":1})"}};
  for (const auto& c : cases) {
    // Each case runs a complete new sign-in, since the code is exchanged only after a redirect
    // with the right state.
    fakes.tokenReply = c.reply;
    std::tie(port, url) = startSignin(fakes.api.url(), std::nullopt);
    browse("/callback?state=" + queryParam(url, "state") + "&code=c");
    env = result(port);
    EXPECT_EQ(statusOf(env), 1);
    EXPECT_EQ(textOf(env), c.error);
  }
  // Still the one call from the full sign-in: a missing code or a token endpoint error stops the
  // flow before the web API.
  EXPECT_EQ(fakes.api.seen().size(), 1u);

  // A held port: an error at once and no callback.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // Address reuse lets this bind succeed even if connections from the sign-ins above still linger
  // on the port.
  int one = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(33551);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(holder, 1);
  int64_t cbPort = host().newPort();
  auto wrap = reinterpret_cast<uintptr_t (*)(void*, int64_t)>(host().symbol("bridge_wrap_app_object"));
  bridge::AppCallback cb{static_cast<uint64_t>(wrap(reinterpret_cast<void*>(0x1), cbPort))};
  env = host().call<Fn::auth_google>(fakes.api.url(), std::optional<std::string>(), cb);
  EXPECT_EQ(textOf(env).rfind("port 33551 busy: ", 0), 0u) << textOf(env);
  // A zero wait takes only what has already been posted. Some other message may be there, but a
  // callback invocation may not.
  auto msg = host().wait(cbPort, std::chrono::milliseconds(0));
  if (msg) {
    EXPECT_NE(wire::Reader(*msg).scalar<int32_t>(), PLUMO_CALLBACK_INVOKE);
  }
  ::close(holder);

  // Nobody comes: the wait ends (a short limit here; 300 s by default).
  ::setenv("PLUMO_GOOGLE_REDIRECT_TIMEOUT_S", "1", 1);
  // No browse call follows, so the shortened limit ends the wait well inside the 20 seconds that
  // result allows.
  std::tie(port, url) = startSignin(fakes.api.url(), std::nullopt);
  EXPECT_EQ(textOf(result(port)), "timed out waiting for the Google redirect");
}

TEST(GoogleSignin, FreshIdTokenUsesTheStoredRefreshToken) {
  TempDir dir;
  host().call<Fn::auth_set_data_dir>(dir.path());
  Fakes fakes;
  Bytes none = host().call<Fn::auth_google_fresh_id_token>();
  EXPECT_EQ(textOf(none), "no stored Google refresh token; sign in with Google first");
  // Without a stored token the call fails locally, before any request goes out.
  EXPECT_TRUE(fakes.google.seen().empty());

  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the engine reads it.
  std::ofstream(dir / "google_refresh.json") << R"({"refresh_token":"rt-1"})";
  fakes.tokenReply = R"({"id_token":"fresh","refresh_token":"rt-2"})";
  EXPECT_EQ(valueOf<std::string>(host().call<Fn::auth_google_fresh_id_token>()), "fresh");
  httplib::Params form;
  httplib::detail::parse_query_text(fakes.google.seen().at(0).body, form);
  EXPECT_EQ(form.find("refresh_token")->second, "rt-1");
  EXPECT_EQ(form.find("grant_type")->second, "refresh_token");
  fakes.tokenReply = R"({"error":"invalid_grant","error_description":"revoked"})";
  EXPECT_EQ(textOf(host().call<Fn::auth_google_fresh_id_token>()), "Google refresh error: invalid_grant \u2014 revoked");
  // A refused refresh leaves the stored file in place.
  EXPECT_TRUE(fs::exists(dir / "google_refresh.json"));
}

}  // namespace
}  // namespace plumo::test
