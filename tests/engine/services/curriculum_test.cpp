// Curriculum requests through the real engine against a fake product web API and token endpoint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/support/fake_server.h"
#include "tests/support/jwt.h"
#include "tests/engine/services/temp_dir.h"
#include "tests/support/engine_host.h"

namespace plumo::test {
namespace {

using bridge::Fn;
using OptText = std::optional<std::string>;
using OptBytes = std::optional<Bytes>;

EngineHost& host() { return EngineHost::instance(); }

// Carries one test's whole world: a data directory, a fake Google token endpoint and a fake
// product API. The engine behind host() is the same instance for each test, so the constructor
// points it at the new directory first and only then saves the account token. Both servers get
// their routes before they start, and the Google URL reaches the engine through an environment
// variable, set once that server's address is known.
struct Fixture {
  TempDir dir;
  FakeServer google, api;
  // The handler reads status and reply when a request arrives, so a test can change them between
  // two calls without building a new fixture.
  int status = 200;
  std::string reply = R"({"courseId":7,"title":"Algebra","chapters":5})";
  std::string account = liveJwt("student");
  // With signedIn false, neither the account token nor the Google refresh token is stored, which
  // leaves the directory as it is before a first sign-in.
  Fixture(bool signedIn = true) {
    host().call<Fn::auth_set_data_dir>(dir.path());
    if (signedIn) {
      host().call<Fn::auth_save_token>(account);
      std::ofstream(dir / "google_refresh.json") << R"({"refresh_token":"rt"})";
    }
    // The lambda keeps a pointer to this fixture, so the fixture must stay where it was built and
    // not be copied or moved.
    google.http().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      google.record(req);
      res.set_content(R"({"id_token":"gid-123"})", "application/json");
    });
    // Both routes share this handler and answer alike; the recorded path is what tells a build
    // from a refine.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      api.record(req);
      res.status = status;
      res.set_content(reply, "application/json");
    };
    api.http().Post("/curriculum", handler);
    api.http().Post("/curriculum/refine", handler);
    google.start();
    api.start();
    ::setenv("PLUMO_GOOGLE_TOKEN_URL", (google.url() + "/token").c_str(), 1);
  }
  Bytes build(OptText mime, OptBytes data) {
    // The base URL ends in two extra slashes on purpose. The test below still expects the path
    // "/curriculum", so the engine has to drop them before it joins the route.
    return host().call<Fn::ruvo_build_curriculum>(api.url() + "//", std::string("pass maths"), std::string("notes"),
                                                  mime, data);
  }
  // Needs at least one recorded request; a body that is not JSON throws and fails the test.
  nlohmann::json lastBody() { return nlohmann::json::parse(api.seen().back().body); }
};

TEST(Curriculum, NoAccountTokenMeansNoRequest) {
  Fixture f(false);
  Bytes env = f.build(std::nullopt, std::nullopt);
  // The empty logs below show that the account check comes before the Google token exchange, not
  // just before the product request.
  EXPECT_EQ(textOf(env), "sign in before building a plan");
  EXPECT_TRUE(f.api.seen().empty());
  EXPECT_TRUE(f.google.seen().empty());
}

TEST(Curriculum, BuildAndRefineSendBothTokensAndTheirBodies) {
  Fixture f;
  // Four bytes make the base64 padding visible: "hi!" fills one group as "aGkh", and the single
  // byte left over becomes "Pw==".
  auto got = valueOf<bridge::CurriculumResultDto>(f.build(OptText("text/plain"), Bytes{'h', 'i', '!', '?'}));
  EXPECT_EQ(got.courseId, 7u);
  EXPECT_EQ(got.title, "Algebra");
  EXPECT_EQ(got.chapters, 5u);
  auto seen = f.api.seen().back();
  EXPECT_EQ(seen.path, "/curriculum");
  // The two tokens travel apart: the account token in this header, the Google id token inside the
  // JSON body.
  EXPECT_EQ(seen.header("Authorization"), "Bearer " + f.account);
  // Comparing the whole object also catches a field that should not be there.
  EXPECT_EQ(f.lastBody(), (nlohmann::json{{"goal", "pass maths"}, {"source", "notes"}, {"fileData", "aGkhPw=="},
                                          {"fileMime", "text/plain"}, {"googleToken", "gid-123"}}));
  // File bytes without a type are sent with the general binary type.
  f.build(std::nullopt, Bytes{1});
  EXPECT_EQ(f.lastBody()["fileMime"], "application/octet-stream");
  // No file and an empty file count as the same thing. The type is dropped along with the data,
  // although the caller passed one.
  for (OptBytes none : {OptBytes(), OptBytes(Bytes{})}) {
    f.build(OptText("text/plain"), none);
    EXPECT_FALSE(f.lastBody().contains("fileData"));
    EXPECT_FALSE(f.lastBody().contains("fileMime"));
  }
  host().call<Fn::ruvo_refine_curriculum>(f.api.url(), uint64_t{7}, std::string("shorter"));
  EXPECT_EQ(f.api.seen().back().path, "/curriculum/refine");
  // The course id must go out as a JSON number; the string "7" would not compare equal.
  EXPECT_EQ(f.lastBody(), (nlohmann::json{{"courseId", 7}, {"instruction", "shorter"}, {"googleToken", "gid-123"}}));
}

TEST(Curriculum, RepliesAreReadStrictly) {
  Fixture f;
  // A case with want set must succeed; otherwise error is the expected start of the text. The
  // course id is strict, so a string or a negative number is refused, while the other fields are
  // lenient: a title of the wrong type becomes empty, and chapters 4294967297, which is 2^32 + 1,
  // comes out as 1.
  struct Case {
    int status;
    std::string reply;
    std::optional<bridge::CurriculumResultDto> want;
    std::string error;
  } cases[] = {
      {200, R"({"courseId": 12})", bridge::CurriculumResultDto{12, "", 0}, ""},
      {200, R"({"courseId": 1, "chapters": 4294967297, "title": 3})", bridge::CurriculumResultDto{1, "", 1}, ""},
      {200, R"({"courseId": "12"})", std::nullopt, R"(no courseId in response: {"courseId": "12"})"},
      {200, R"({"courseId": -3})", std::nullopt, R"(no courseId in response: {"courseId": -3})"},
      {500, "oops", std::nullopt, "curriculum failed (500 Internal Server Error): oops"},
      {200, "not json", std::nullopt, "parse curriculum result: "},
  };
  for (const auto& c : cases) {
    f.status = c.status;
    f.reply = c.reply;
    Bytes env = host().call<Fn::ruvo_refine_curriculum>(f.api.url(), uint64_t{1}, std::string("x"));
    if (c.want) {
      // Stops the test here, since reading a result out of an error envelope would make no sense.
      ASSERT_EQ(statusOf(env), 0) << textOf(env);
      auto got = valueOf<bridge::CurriculumResultDto>(env);
      EXPECT_EQ(got.courseId, c.want->courseId);
      EXPECT_EQ(got.title, c.want->title);
      EXPECT_EQ(got.chapters, c.want->chapters);
    } else {
      EXPECT_EQ(statusOf(env), 1);
      // Just the start is compared, because the text after "parse curriculum result: " is the
      // parser's own wording.
      EXPECT_EQ(textOf(env).substr(0, c.error.size()), c.error);
    }
  }
  // A reply that echoes the tokens back never puts them into an error text.
  f.status = 400;
  // The 500 case above shows that error texts quote the reply body, so a 400 with both tokens in
  // its body would expose them unless they were taken out.
  f.reply = "bad " + f.account + " gid-123";
  std::string text = textOf(host().call<Fn::ruvo_refine_curriculum>(f.api.url(), uint64_t{1}, std::string("x")));
  EXPECT_EQ(text.find(f.account), std::string::npos);
  EXPECT_EQ(text.find("gid-123"), std::string::npos);
}

TEST(Curriculum, AMissingRefreshTokenEndsTheCall) {
  Fixture f;
  // The account token stays in place, so the call gets past the first check and stops at the
  // Google step, before the product API hears of it.
  std::filesystem::remove(f.dir / "google_refresh.json");
  EXPECT_EQ(textOf(f.build(std::nullopt, std::nullopt)), "no stored Google refresh token; sign in with Google first");
  EXPECT_TRUE(f.api.seen().empty());
}

}  // namespace
}  // namespace plumo::test
