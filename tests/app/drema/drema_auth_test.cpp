// The hub's Drema token against the real engine (token files in a temporary data directory, the
// Google refresh through the engine to a fake token endpoint) and a fake learning service; the
// fake clock drives the back-off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/platform/device_id.h"
#include "app/platform/preferences.h"
#include "tests/app/drema/drema_fixture.h"
#include "tests/app/state/state_fixture.h"
#include "tests/support/jwt.h"

namespace plumo::app::test {
namespace {

namespace fs = std::filesystem;

// A token the engine keeps (it drops expired ones when loading).
std::string liveToken(const std::string& sub) {
  return plumo::test::liveJwt(sub);
}

// The engine fixes its token directory once per process: one for every test here, emptied by each.
const std::string& tokenDir() {
  // The static is initialised on first use, so authSetDataDir runs once, before any test writes a
  // token file.
  static const std::string d = [] {
    char tmpl[] = "/tmp/plumo_drema_tokens_XXXXXX";
    std::string made = ::mkdtemp(tmpl);
    authSetDataDir(made);
    return made;
  }();
  return d;
}

// Wires an AppState to two local servers, one answering for Google's token endpoint and one for
// the learning service, by way of environment variables. An exchange asks the first for an id
// token and posts that to the second, so request counts on both show how far an attempt went.
class DremaAuth : public StateTest {
 protected:
  DremaAuth() {
    // The handler reads status and reply when a request arrives, so a test can change them after
    // the server has started.
    google.http().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      google.record(req);
      res.status = googleStatus;
      res.set_content(googleReply, "application/json");
    });
    google.start();
    ::setenv("PLUMO_GOOGLE_TOKEN_URL", (google.url() + "/token").c_str(), 1);
    ::setenv("PLUMO_GOOGLE_CLIENT_ID", "cid", 1);
    ::setenv("PLUMO_GOOGLE_CLIENT_SECRET", "csecret", 1);
    ::setenv("PLUMO_DREMA_URL", drema.url().c_str(), 1);
    // The directory outlives each test, so leftovers of the previous one are removed. The refresh
    // token is then written afresh, because an exchange starts from it.
    for (const char* f : {"token.json", "drema_token.json", "google_refresh.json"}) fs::remove(tokenDir() + "/" + f);
    std::ofstream(tokenDir() + "/google_refresh.json") << R"({"refresh_token":"rt"})";
  }
  ~DremaAuth() override {
    drain(state);
    // The state's connections go before the fakes, which would wait out their keep-alive.
    owned.reset();
    ::unsetenv("PLUMO_DREMA_URL");
  }
  void drain(AppState& s) {
    // Each pass blocks until the main context has something to do, and the loop stops after 5000
    // passes even if requests are still in flight.
    for (int i = 0; i < 5000 && s.dremaRequestsInFlight() > 0; ++i)
      g_main_context_iteration(g_main_context_default(), TRUE);
  }
  // Runs the main context until `done` holds, at most 5 s (work arrives from other threads).
  bool pumpUntil(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < until) {
      // The non-blocking pass returns false when nothing was ready; the 1 ms sleep then keeps the
      // loop from spinning while still noticing the deadline.
      if (!g_main_context_iteration(g_main_context_default(), FALSE)) g_usleep(1000);
    }
    return done();
  }
  bool ensure(AppState& s, bool retryNow = false) { return await(s.ensureDremaAuth(retryNow)); }
  bool ensure(bool retryNow = false) { return ensure(state, retryNow); }
  size_t exchanges() { return drema.count("POST /api/v1/auth/google"); }

  plumo::test::FakeServer google;
  int googleStatus = 200;
  std::string googleReply = R"({"id_token":"idt"})";
  plumo::test::FakeDrema drema;
};

TEST_F(DremaAuth, ConcurrentCallersShareOneExchange) {
  std::string token = liveToken("d1");
  drema.on("POST /api/v1/auth/google", 200, R"({"token":")" + token + R"("})");
  testing::internal::CaptureStdout();
  std::vector<async::Task<bool>> calls;
  // All five tasks exist before the first is awaited, so the later calls find an exchange already
  // under way and must join it.
  for (int i = 0; i < 5; ++i) calls.push_back(state.ensureDremaAuth());
  for (auto& c : calls) EXPECT_TRUE(await(std::move(c)));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(google.seen().size(), 1u);
  EXPECT_EQ(exchanges(), 1u);
  EXPECT_EQ(drema.log().back().body, R"({"idToken":"idt"})");
  EXPECT_EQ(state.dremaToken, token);
  EXPECT_NE(out.find("[Drema] authenticated"), std::string::npos);
  EXPECT_TRUE(ensure());  // a fresh token answers at once
  EXPECT_EQ(exchanges(), 1u);
}

TEST_F(DremaAuth, FailuresBackOffToFiveMinutes) {
  googleStatus = 400;
  googleReply = R"({"error":"invalid_grant"})";
  testing::internal::CaptureStdout();
  // retryNow skips the pause left by the previous failure; without it only the first of the eleven
  // calls would reach Google.
  for (int i = 0; i < 11; ++i) EXPECT_FALSE(ensure(true));
  std::string out = testing::internal::GetCapturedStdout();
  size_t at = 0;
  // The pause doubles from 2 s up to 256 s; the next step would be 512 s and is cut to 300 s,
  // where it stays.
  for (int s : {2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300}) {
    std::string mark = "(retry in " + std::to_string(s) + "s)";
    size_t found = out.find(mark, at);
    ASSERT_NE(found, std::string::npos) << mark << " in\n" << out;
    // Searching on from behind the last match forces the order and makes the three 300 s entries
    // three separate lines of output.
    at = found + mark.size();
  }
  EXPECT_NE(out.find("[Drema] auth skipped (anonymous): "), std::string::npos);
  EXPECT_EQ(google.seen().size(), 11u);

  // Inside the pause nothing is asked; after it, or with retryNow, an exchange runs.
  EXPECT_FALSE(ensure());
  EXPECT_EQ(google.seen().size(), 11u);
  // 299 s is still inside the 300 s pause, and the one second added below ends it exactly, which
  // pins the boundary.
  clock.advance(std::chrono::seconds(299));
  EXPECT_FALSE(ensure());
  EXPECT_EQ(google.seen().size(), 11u);
  clock.advance(std::chrono::seconds(1));
  googleStatus = 200;
  googleReply = R"({"id_token":"idt"})";
  drema.on("POST /api/v1/auth/google", 200, R"({"token":")" + liveToken("d1") + R"("})");
  EXPECT_TRUE(ensure());
  // A success clears the pause, so the next failure starts from the short end again.
  EXPECT_EQ(state.dremaBackoff().count(), 0);
}

TEST_F(DremaAuth, OnlyARejectedCredentialSignsOut) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool guest, fileKept;
  };
  plumo::test::RefusedPort refused;
  // A 401 or 403 from the learning service makes the user a guest and removes the token file; a
  // missing reply or a failed Google step leaves both alone. The last row has to stay last,
  // because it changes googleReply and nothing restores it.
  std::vector<Case> cases = {
      {"403", [&] { drema.on("POST /api/v1/auth/google", 403, R"({"error":"revoked"})"); }, true, false},
      {"401", [&] { drema.on("POST /api/v1/auth/google", 401, R"({"error":"revoked"})"); }, true, false},
      {"no reply", [&] { ::setenv("PLUMO_DREMA_URL", refused.url().c_str(), 1); }, false, true},
      {"engine error", [&] { googleReply = R"({"error":"invalid_grant"})"; }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each row, so that the back-off of one failure does not suppress the exchange
    // of the next.
    AppState s(clock);
    s.preferences = &Preferences::instance();
    s.user = bridge::UserInfoDto{"u1", "Nia", "google"};
    // Puts a token file in place, so that its removal or survival can be seen.
    authSaveDremaToken(liveToken("old"));
    c.arrange();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ensure(s));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.isGuest(), c.guest);
    EXPECT_EQ(fs::exists(tokenDir() + "/drema_token.json"), c.fileKept);
    // Requests still in flight must end before s goes out of scope at the end of this pass.
    drain(s);
    ::setenv("PLUMO_DREMA_URL", drema.url().c_str(), 1);
  }
}

TEST_F(DremaAuth, BadTokenIsAFailedExchange) {
  // An empty token, one with a line break, one with a NUL character and a number in place of a
  // string. The token is later sent in the Authorization header, where a line break would end the
  // header early.
  for (const char* reply : {R"({"token":""})", R"({"token":"a\r\nX-Evil: 1"})", R"({"token":"a\u0000b"})", R"({"token":5})"}) {
    SCOPED_TRACE(reply);
    drema.on("POST /api/v1/auth/google", 200, reply);
    testing::internal::CaptureStdout();
    // retryNow is needed from the second reply on, since each bad token leaves a pause behind.
    EXPECT_FALSE(ensure(true));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("(retry in"), std::string::npos);
    EXPECT_FALSE(state.dremaToken.has_value());
    EXPECT_FALSE(fs::exists(tokenDir() + "/drema_token.json"));
  }
}

TEST_F(DremaAuth, SignOutDuringAnExchangeKeepsNothing) {
  drema.on("POST /api/v1/auth/google", {200, R"({"token":")" + liveToken("d1") + R"("})", true, false, {}});
  auto call = state.ensureDremaAuth();
  // Waits until the service holds the request unanswered, so that the sign-out falls between
  // request and reply.
  ASSERT_TRUE(pumpUntil([&] { return drema.held() == 1; }));
  state.signOut();
  drema.release();
  // The late reply carries a usable token, yet the call answers false and the token reaches
  // neither memory nor disk.
  EXPECT_FALSE(await(std::move(call)));
  EXPECT_FALSE(state.dremaToken.has_value());
  EXPECT_FALSE(fs::exists(tokenDir() + "/drema_token.json"));
}

TEST_F(DremaAuth, StoredTokenSurvivesARestart) {
  std::string first = liveToken("d1"), second = liveToken("d2");
  // Two replies for one route, used in order: the first exchange gets d1 and the second d2, so the
  // header sent later tells which exchange its token came from.
  drema.on("POST /api/v1/auth/google", 200, R"({"token":")" + first + R"("})");
  drema.on("POST /api/v1/auth/google", 200, R"({"token":")" + second + R"("})");
  EXPECT_TRUE(ensure());
  struct stat st {};
  ASSERT_EQ(::stat((tokenDir() + "/drema_token.json").c_str(), &st), 0);
  // Read and write for the owner alone, as the file holds a credential.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second AppState on the same directory plays the restarted process; it has to find the token
  // on disk, which the unchanged exchange count confirms.
  AppState restarted(clock);
  await(restarted.init(tokenDir()));
  drema.on("GET /api/v1/goals", 200, "[]");
  EXPECT_TRUE(ensure(restarted));
  EXPECT_TRUE(await(restarted.drema().getGoals()).empty());
  EXPECT_EQ(drema.log().back().header("Authorization"), "Bearer " + first);
  EXPECT_EQ(exchanges(), 1u);

  // One rejection: one exchange, one resend with the new token.
  drema.on("GET /api/v1/goals", 401, R"({"error":"expired"})");
  drema.on("GET /api/v1/goals", 200, "[]");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(await(restarted.drema().getGoals()).empty());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(exchanges(), 2u);
  // One request before the rejection, the rejected one and its resend make three.
  EXPECT_EQ(drema.count("GET /api/v1/goals"), 3u);
  EXPECT_EQ(drema.log().back().header("Authorization"), "Bearer " + second);
  drain(restarted);
}

TEST_F(DremaAuth, DeviceIdOnlyOnceResolved) {
  // The device id is shared by the process, so it is reset here and again at the end, to keep it
  // out of other tests.
  DeviceId::resetForTests();
  drema.on("GET /api/v1/goals", 200, "[]");
  await(state.drema().getGoals());
  EXPECT_FALSE(drema.log().back().has("X-Device-Id"));
  DeviceId::ensure(Preferences::instance(), [] { return std::optional<std::string>("aa:bb"); });
  await(state.drema().getGoals());
  EXPECT_EQ(drema.log().back().header("X-Device-Id"), "aa:bb");
  EXPECT_EQ(drema.log().back().header("X-Device-Platform"), "linux");
  DeviceId::resetForTests();
}

// Needs neither server nor engine, so it uses a bare AppState instead of the fixture.
TEST(DremaAccount, PrimaryGoalAndGuest) {
  async::FakeScheduler clock;
  AppState s(clock);
  auto goal = [](int64_t id, bool primary) {
    DremaGoal g;
    g.id = id;
    g.isPrimary = primary;
    return g;
  };
  EXPECT_FALSE(s.primaryGoal());
  s.goals = {goal(1, false), goal(2, true)};
  // The primary flag wins over position; with no goal flagged, the first in the list is taken, and
  // an empty list gives none.
  EXPECT_EQ(s.primaryGoal()->id, 2);
  s.goals = {goal(1, false), goal(2, false)};
  EXPECT_EQ(s.primaryGoal()->id, 1);
  // Having no user counts as a guest, and so does a user whose provider is "anon"; changing the
  // provider to "google" is enough to end that.
  EXPECT_TRUE(s.isGuest());
  s.user = bridge::UserInfoDto{"u", "n", "anon"};
  EXPECT_TRUE(s.isGuest());
  s.user->provider = "google";
  EXPECT_FALSE(s.isGuest());
}

}  // namespace
}  // namespace plumo::app::test
