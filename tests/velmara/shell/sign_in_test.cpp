// The shell's sign-in through the real engine: the hub's Google sign-in with a test opener that
// plays the browser (it follows the consent address to the loopback redirect), a fake Google token
// endpoint and a fake product API on 127.0.0.1, and the token files in a temporary directory.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/bridge/engine_calls.h"
#include "tests/app/state/state_fixture.h"
#include "tests/engine/services/google_browser.h"
#include "tests/support/fake_server.h"
#include "velmara/shell/shell_controller.h"

namespace plumo::canvas {
namespace {

namespace fs = std::filesystem;

// The engine keeps the token directory it is given first: one for the process, emptied by each test.
const std::string& tokenDir() {
  // Runs once, at the first call, which comes from the fixture's constructor, so the engine has
  // its directory before any sign-in starts.
  static const std::string d = [] {
    char tmpl[] = "/tmp/plumo_shell_tokens_XXXXXX";
    std::string made = ::mkdtemp(tmpl);
    app::authSetDataDir(made);
    return made;
  }();
  return d;
}

// A sign-in passes through all the parts set up here: the opener gets the consent address, a
// thread requests the redirect with a code, the code is exchanged at the fake /token, and the
// product API's /auth/google names the account. The hub's user, token.json and the servers'
// recorded requests are what the tests look at.
class ShellSignIn : public app::test::StateTest {
 protected:
  ShellSignIn() {
    // The handler runs on a server thread and reads tokenReply when the request comes, so a test
    // changes the reply before it starts the sign-in.
    google.http().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      google.record(req);
      res.set_content(tokenReply, "application/json");
    });
    api.http().Post("/auth/google", [this](const httplib::Request& req, httplib::Response& res) {
      api.record(req);
      res.set_content(R"({"token":"acct","uid":"u9","name":"Nia","provider":"google"})", "application/json");
    });
    // The servers start once their routes are in place, and the addresses handed to the engine
    // below are read after that.
    google.start();
    api.start();
    ::setenv("PLUMO_GOOGLE_TOKEN_URL", (google.url() + "/token").c_str(), 1);
    ::setenv("PLUMO_GOOGLE_AUTH_URL", "https://accounts.example/o/oauth2/v2/auth", 1);
    ::setenv("PLUMO_GOOGLE_CLIENT_ID", "cid", 1);
    ::setenv("PLUMO_GOOGLE_CLIENT_SECRET", "csecret", 1);
    // Removes what an earlier test in this process stored; removing a file that does not exist is
    // no error.
    for (const char* f : {"token.json", "google_refresh.json"}) fs::remove(tokenDir() + "/" + f);
    app::setServiceBases({.webApi = api.url()});
    state.signInOpener = [this](std::string url) -> async::Task<void> {
      ++opens;
      // The state value is taken from the consent address because OAuth uses it to tie a redirect
      // to the request that began it. The code can be any text, as the fake token endpoint does
      // not look at it.
      std::string redirect = "/callback?state=" + plumo::test::queryParam(url, "state") + "&code=c0de";
      // The request runs on its own thread so the opener can return while the sign-in goes on. The
      // redirect is captured by copy because the local ends with the opener.
      browsers.emplace_back([redirect] { plumo::test::browse(redirect); });
      co_return;
    };
    hooks.loadNotifications = [this](bool force) { notificationLoads.push_back(force); };
  }
  ~ShellSignIn() override {
    // Destroying a thread that is still joinable ends the process, so each one is joined before
    // the members go.
    for (auto& b : browsers) b.join();
    app::setServiceBases({});
  }
  // Runs the main context until every task is done, at most 20 s (replies come from engine threads).
  void finish(std::vector<async::Task<void>*> tasks) {
    auto done = [&] { return std::all_of(tasks.begin(), tasks.end(), [](auto* t) { return t->done(); }); };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      // Iterates without blocking, so the deadline is checked even when no event comes, and sleeps
      // 1 ms when there was nothing to do, to spare the processor.
      if (!g_main_context_iteration(g_main_context_default(), FALSE)) g_usleep(1000);
    }
    ASSERT_TRUE(done()) << "the sign-in did not finish";
    // Reached only when every task is done, since the assertion above returns from this function
    // otherwise.
    for (auto* t : tasks) t->get();
  }

  plumo::test::FakeServer google, api;
  std::string tokenReply = R"({"id_token":"idt","refresh_token":"rt"})";
  int opens = 0;
  std::vector<std::thread> browsers;
  DeskHooks hooks;
  std::vector<bool> notificationLoads;
};

TEST_F(ShellSignIn, SigningInStoresTheTokenReloadsAndRunsTheFollowUp) {
  HomeShellController shell(&state, hooks, false);
  EXPECT_TRUE(state.isGuest());
  int followUps = 0;
  auto task = shell.signIn([&] { ++followUps; });
  finish({&task});
  EXPECT_FALSE(state.isGuest());
  // The name comes from the product API's reply, which shows that the sign-in went past the token
  // exchange.
  EXPECT_EQ(state.user->name, "Nia");
  EXPECT_TRUE(fs::exists(tokenDir() + "/token.json"));
  EXPECT_EQ(followUps, 1);
  // One entry, and it is true: the reload after a sign-in is a single, forced one.
  EXPECT_EQ(notificationLoads, std::vector<bool>{true});
  EXPECT_EQ(opens, 1);
}

TEST_F(ShellSignIn, ARefusedCodeKeepsTheAccountAndRunsNoFollowUp) {
  // A reply with an error and no id_token, set before the sign-in starts so the token handler
  // sends it.
  tokenReply = R"({"error":"invalid_grant","error_description":"bad code"})";
  // An anonymous account counts as a guest but is still an account, and the refused sign-in must
  // leave it in place.
  state.user = bridge::UserInfoDto{"g1", "Guest", "anon"};
  HomeShellController shell(&state, hooks, false);
  int followUps = 0;
  testing::internal::CaptureStdout();
  auto task = shell.signIn([&] { ++followUps; });
  finish({&task});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Auth] Google sign-in failed: Google token error: invalid_grant \u2014 bad code"), std::string::npos)
      << out;
  EXPECT_EQ(state.user->uid, "g1");
  EXPECT_TRUE(state.isGuest());
  EXPECT_EQ(followUps, 0);
  EXPECT_TRUE(notificationLoads.empty());
  EXPECT_FALSE(fs::exists(tokenDir() + "/token.json"));
}

// The second call arrives while the first is still under way and shares its result: one page
// opened, one token request and one API request, yet both callers' follow-ups run.
TEST_F(ShellSignIn, TwoSignInsAtOnceExchangeOneCode) {
  HomeShellController shell(&state, hooks, false);
  int followUps = 0;
  auto first = shell.signIn([&] { ++followUps; });
  auto second = shell.signIn([&] { ++followUps; });
  finish({&first, &second});
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(google.seen().size(), 1u);
  EXPECT_EQ(api.seen().size(), 1u);
  EXPECT_EQ(followUps, 2);
  EXPECT_FALSE(state.isGuest());
}

// Sign-ins that cannot reach a consent page end at once with the sentence that says why; the
// engine's redirect port is free again for the next one.
TEST_F(ShellSignIn, ASignInWithoutAClientIdIsRefusedAtOnce) {
  ::unsetenv("PLUMO_GOOGLE_CLIENT_ID");
  auto task = state.signInWithGoogle();
  // Nothing has run the main context since the call, so being done here means that the refusal
  // waited for no event. The check also has to come before get().
  ASSERT_TRUE(task.done()) << "it waited for something";
  EXPECT_FALSE(task.get());
  EXPECT_EQ(state.signInRefusal, std::optional<std::string>(app::kSignInNotSetUp));
  EXPECT_EQ(opens, 0);
  EXPECT_TRUE(state.isGuest());
}

TEST_F(ShellSignIn, ABrowserThatCannotOpenTheConsentPageIsNamedAndTheNextSignInRuns) {
  // Keeps the fixture's opener, which is put back for the second half.
  auto working = state.signInOpener;
  state.signInOpener = [](std::string) -> async::Task<void> {
    throw std::runtime_error("could not open the sign-in page: no browser");
    // Never reached, but it makes the lambda a coroutine, so the exception travels in the returned
    // task instead of leaving the call itself.
    co_return;
  };
  // Runs the main context for up to 10 s and hands the task back finished or not, so that the
  // assertion below can say what went wrong.
  auto failed = [&] {
    auto t = state.signInWithGoogle();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !t.done() && std::chrono::steady_clock::now() < until;)
      if (!g_main_context_iteration(g_main_context_default(), FALSE)) g_usleep(1000);
    return t;
  }();
  ASSERT_TRUE(failed.done()) << "the sign-in still waits for a page nobody opened";
  EXPECT_FALSE(failed.get());
  EXPECT_EQ(state.signInRefusal, std::optional<std::string>(app::kNoBrowser));

  state.signInOpener = working;
  HomeShellController shell(&state, hooks, false);
  // No follow-up is given, which signIn has to accept.
  auto next = shell.signIn({});
  finish({&next});
  EXPECT_FALSE(state.isGuest());
  // The refusal left by the failed attempt must be gone once a sign-in has succeeded.
  EXPECT_FALSE(state.signInRefusal);
}

}  // namespace
}  // namespace plumo::canvas
