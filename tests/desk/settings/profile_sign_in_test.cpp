// The preferences' "Sign in" through the real engine: two taps while the first sign-in is on its
// way share it (the engine listens on one loopback port), with a test opener playing the browser,
// a fake Google token endpoint and a fake product API on 127.0.0.1.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/bridge/engine_calls.h"
#include "desk/settings/settings_overlays.h"
#include "tests/app/state/state_fixture.h"
#include "tests/desk/semantics.h"
#include "tests/engine/services/google_browser.h"
#include "tests/support/fake_server.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

namespace fs = std::filesystem;

class ProfileSignIn : public app::test::StateTest {
 protected:
  ProfileSignIn() {
    char tmpl[] = "/tmp/plumo_profile_tokens_XXXXXX";
    tokens = ::mkdtemp(tmpl);
    app::authSetDataDir(tokens);
    google.http().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      google.record(req);
      res.set_content(R"({"id_token":"idt","refresh_token":"rt"})", "application/json");
    });
    api.http().Post("/auth/google", [this](const httplib::Request& req, httplib::Response& res) {
      api.record(req);
      res.set_content(R"({"token":"acct","uid":"u9","name":"nia","provider":"google"})", "application/json");
    });
    google.start();
    api.start();
    ::setenv("PLUMO_GOOGLE_TOKEN_URL", (google.url() + "/token").c_str(), 1);
    ::setenv("PLUMO_GOOGLE_AUTH_URL", "https://accounts.example/o/oauth2/v2/auth", 1);
    ::setenv("PLUMO_GOOGLE_CLIENT_ID", "cid", 1);
    ::setenv("PLUMO_GOOGLE_CLIENT_SECRET", "csecret", 1);
    app::setServiceBases({.webApi = api.url()});
    // The browser arrives only when the test lets it, so the second tap meets the first in flight.
    state.signInOpener = [this](std::string url) -> async::Task<void> {
      ++opens;
      redirect = "/callback?state=" + plumo::test::queryParam(url, "state") + "&code=c0de";
      co_return;
    };
  }
  ~ProfileSignIn() override {
    root.reset();
    if (browser.joinable()) browser.join();
    app::setServiceBases({});
    fs::remove_all(tokens);
  }
  bool until(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      root->flush();
      if (done()) return true;
      if (!g_main_context_iteration(g_main_context_default(), FALSE)) g_usleep(1000);
    }
    return false;
  }

  std::string tokens, redirect;
  plumo::test::FakeServer google, api;
  int opens = 0;
  std::thread browser;
  std::unique_ptr<ui::UiRoot> root;
};

TEST_F(ProfileSignIn, ASecondTapWaitsForTheSignInInFlight) {
  root = std::make_unique<ui::UiRoot>(clock);
  root->resize({1280, 3000});
  root->setContent(preferencesOverlay({.state = &state}));
  root->flush();
  EXPECT_TRUE(test::shows(*root, "Guest — progress stays on this device"));
  auto pill = test::find(*root, "button", "Sign in");
  ASSERT_TRUE(pill);
  test::tap(*root, *pill);
  ASSERT_TRUE(until([&] { return opens == 1; }));
  test::tap(*root, *pill);
  browser = std::thread([r = redirect] { plumo::test::browse(r); });
  ASSERT_TRUE(until([&] { return test::shows(*root, "Signed in with Google"); })) << root->semanticDump();
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(google.seen().size(), 1u);
  EXPECT_EQ(api.seen().size(), 1u);
  EXPECT_TRUE(test::find(*root, "button", "Sign out"));
  EXPECT_TRUE(test::find(*root, "initial", "N"));
}

}  // namespace
}  // namespace plumo::desk
