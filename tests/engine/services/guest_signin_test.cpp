// Guest sign-in through the real engine against a fake product web API on 127.0.0.1.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "tests/support/fake_server.h"
#include "tests/support/engine_host.h"

namespace plumo::test {
namespace {

using bridge::Fn;

// Checks the three steps of a guest sign-in separately: fetching a challenge, solving its proof of
// work and posting the answer. The solver is compared with a plain search written here, while the
// two network steps talk to a FakeServer whose handlers capture the reply by reference, so a test
// sets the reply and then makes the call. Failures are read from the envelope as status 1 with a
// text.
EngineHost& host() { return EngineHost::instance(); }

// The reference search: the first n whose digest meets the difficulty.
uint64_t plainSearch(const std::string& challenge, unsigned bits) {
  for (uint64_t n = 0;; ++n) {
    std::string t = challenge + std::to_string(n);
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(t.data()), t.size(), d);
    // Eight bits need a zero first byte. Twelve also need the upper half of the second byte clear,
    // which is d[1] < 16. Any bits value other than 8 is tested as 12, so a new difficulty needs
    // its own condition here.
    bool ok = bits == 8 ? d[0] == 0 : (d[0] == 0 && d[1] < 16);
    if (ok) return n;
  }
}

TEST(GuestSignin, ProofOfWorkIsTheSmallestNonceAndRefusesDifficultiesNoDigestMeets) {
  // Every digest meets difficulty 0, so the first nonce tried, 0, is the answer.
  EXPECT_EQ(valueOf<uint64_t>(host().call<Fn::auth_solve_pow>(std::string("abc"), uint64_t{0})), 0u);
  for (unsigned bits : {8u, 12u})
    for (std::string challenge : {"", "abc", "plumo-challenge"})
      EXPECT_EQ(valueOf<uint64_t>(host().call<Fn::auth_solve_pow>(challenge, uint64_t{bits})),
                plainSearch(challenge, bits))
          << challenge << " " << bits;
  // 257 is the first difficulty beyond a 256-bit digest, and the largest uint64_t would show up a
  // narrowing of the value. Both must be refused, since a search for them would never end.
  for (uint64_t bits : {uint64_t{257}, UINT64_MAX}) {
    Bytes over = host().call<Fn::auth_solve_pow>(std::string("abc"), bits);
    EXPECT_EQ(statusOf(over), 1);
    EXPECT_EQ(textOf(over), "proof-of-work difficulty " + std::to_string(bits) + " can never be met: a digest has 256 bits");
  }
}

TEST(GuestSignin, ChallengeFieldsFallBackToDefaults) {
  FakeServer api;
  std::string reply;
  api.http().Post("/auth/challenge", [&](const httplib::Request& req, httplib::Response& res) {
    api.record(req);
    res.set_content(reply, "application/json");
  });
  api.start();
  struct Case {
    std::string reply;
    uint64_t bits;
  } cases[] = {{R"({"challenge":"c"})", 20},          {R"({"challenge":"c","bits":-1})", 20},
               {R"({"challenge":"c","bits":3.5})", 20}, {R"({"challenge":"c","bits":"20"})", 20},
               {R"({"challenge":"c","bits":7})", 7},    {"[1]", 20}};
  // A missing, negative, fractional or quoted bits value falls back to 20, while 7 is kept. A
  // reply that is an array instead of an object gives the default and an empty challenge.
  for (const auto& c : cases) {
    reply = c.reply;
    // The two trailing slashes must not reach the request: the loop at the end expects the path
    // /auth/challenge for each call.
    auto got = valueOf<bridge::ChallengeDto>(host().call<Fn::auth_fetch_challenge>(api.url() + "//"));
    EXPECT_EQ(got.bits, c.bits) << c.reply;
    EXPECT_EQ(got.challenge, c.reply == "[1]" ? "" : "c");
  }
  reply = R"({"challenge":"c","bits":3,"suggested_name":"Kind Owl","suggested_uid":"g-1"})";
  auto full = valueOf<bridge::ChallengeDto>(host().call<Fn::auth_fetch_challenge>(api.url()));
  EXPECT_EQ(full.suggestedName, "Kind Owl");
  EXPECT_EQ(full.suggestedUid, "g-1");
  for (const auto& seen : api.seen()) {
    EXPECT_EQ(seen.path, "/auth/challenge");
    EXPECT_EQ(seen.body, "{}");
    EXPECT_EQ(seen.headers.count("X-Device-Platform"), 0u);
  }
}

TEST(GuestSignin, AnonSendsThePlatformAndSortedKeysAndReadsTheUser) {
  FakeServer api;
  // Captured by reference along with reply, so both can be changed between calls to the one
  // running server.
  int status = 200;
  std::string reply;
  api.http().Post("/auth/anon", [&](const httplib::Request& req, httplib::Response& res) {
    api.record(req);
    res.status = status;
    res.set_content(reply, "application/json");
  });
  api.start();
  reply = R"({"token":"tk","uid":"g-1","name":"Kind Owl","provider":"anon"})";
  Bytes ok = host().call<Fn::auth_anon>(api.url() + "/", std::string("g-1"), std::string("Kind Owl"),
                                        std::string("c"), uint64_t{42});
  ASSERT_EQ(statusOf(ok), 0) << textOf(ok);
  auto result = valueOf<bridge::AuthResultDto>(ok);
  EXPECT_EQ(result.token, "tk");
  EXPECT_EQ(result.user.uid, "g-1");
  EXPECT_EQ(result.user.name, "Kind Owl");
  auto seen = api.seen().at(0);
  EXPECT_EQ(seen.path, "/auth/anon");
  // The body lists its keys alphabetically, although the arguments were passed as uid, name,
  // challenge and nonce.
  EXPECT_EQ(seen.body, R"({"challenge":"c","display_name":"Kind Owl","nonce":42,"uid":"g-1"})");
  EXPECT_EQ(seen.header("X-Device-Platform"), "linux");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");

  struct Case {
    int status;
    std::string reply, error;
  } cases[] = {
      {500, "oops", "HTTP 500 Internal Server Error"},
      {200, R"({"uid":"x"})", "no token in response"},
      {404, "", "HTTP 404 Not Found"},
  };
  // For an HTTP failure the error text is built from the status, and the body "oops" does not
  // appear in it. A 200 without a token is an error as well.
  for (const auto& c : cases) {
    status = c.status;
    reply = c.reply;
    Bytes env = host().call<Fn::auth_anon>(api.url(), std::string("u"), std::string("n"), std::string("c"), uint64_t{1});
    EXPECT_EQ(statusOf(env), 1);
    EXPECT_EQ(textOf(env), c.error);
  }
  status = 200;
  // Only the token is required: a missing uid becomes empty and a missing provider becomes "anon".
  reply = R"({"token":"only"})";
  auto bare = valueOf<bridge::AuthResultDto>(
      host().call<Fn::auth_anon>(api.url(), std::string("u"), std::string("n"), std::string("c"), uint64_t{1}));
  EXPECT_EQ(bare.user.uid, "");
  EXPECT_EQ(bare.user.provider, "anon");
  // A success status is not enough on its own; with an empty body there is no token, so the call
  // still fails.
  status = 204;
  reply = "";
  EXPECT_EQ(statusOf(host().call<Fn::auth_anon>(api.url(), std::string("u"), std::string("n"), std::string("c"),
                                                uint64_t{1})),
            1);
}

TEST(GuestSignin, ATransportFailureIsAnErrorText) {
  RefusedPort closed;
  Bytes env = host().call<Fn::auth_fetch_challenge>(closed.url());
  EXPECT_EQ(statusOf(env), 1);
  // Only the presence of a text is checked, as its wording is not fixed here.
  EXPECT_FALSE(textOf(env).empty());
}

}  // namespace
}  // namespace plumo::test
