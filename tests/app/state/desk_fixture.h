// A state on the real engine (preferences in a temporary directory, the fake clock) talking to a
// fake learning service, signed in with a live Drema token unless a test takes it away.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/bridge/engine_calls.h"
#include "app/platform/preferences.h"
#include "tests/app/drema/drema_fixture.h"
#include "tests/app/state/state_fixture.h"
#include "tests/support/fake_drema.h"
#include "tests/support/jwt.h"

namespace plumo::app::test {

// The engine fixes its token directory once per process: one for every test here, emptied by each.
inline const std::string& deskTokenDir() {
  static const std::string d = [] {
    char tmpl[] = "/tmp/plumo_desk_tokens_XXXXXX";
    std::string made = ::mkdtemp(tmpl);
    authSetDataDir(made);
    return made;
  }();
  return d;
}

class DeskTest : public StateTest {
 protected:
  DeskTest() {
    for (const char* f : {"token.json", "drema_token.json", "google_refresh.json"})
      std::filesystem::remove(deskTokenDir() + "/" + f);
    ::setenv("PLUMO_DREMA_URL", fake.url().c_str(), 1);
    // A Google refresh that fails at once: an exchange without a live token never leaves the machine.
    ::setenv("PLUMO_GOOGLE_TOKEN_URL", "http://127.0.0.1:9/token", 1);
    state.dremaToken = plumo::test::liveJwt("u1");
  }
  ~DeskTest() override {
    drain(state);
    if (second) drain(*second);
    // The state's connections go before the fake, which would wait out their keep-alive.
    second.reset();
    owned.reset();
    ::unsetenv("PLUMO_DREMA_URL");
    ::unsetenv("PLUMO_GOOGLE_TOKEN_URL");
  }
  void drain(AppState& s) {
    pumpUntil([&] { return s.dremaRequestsInFlight() == 0; });
  }
  // A second state on the same preferences and fake, signed in; replaces the last one.
  AppState& fresh() {
    if (second) drain(*second);
    second = std::make_unique<AppState>(clock);
    second->preferences = state.preferences;
    second->dremaToken = plumo::test::liveJwt("u1");
    return *second;
  }
  // Signed out: no token, and a failed exchange holds off the next one.
  void signOut() {
    state.dremaToken.reset();
    state.user.reset();
  }
  // Signed in with Google but no Drema token, and the Google refresh finds nothing listening.
  void googleUnreachable() {
    signOut();
    state.user = bridge::UserInfoDto{"u1", "Asha", "google"};
    std::ofstream(deskTokenDir() + "/google_refresh.json") << R"({"refresh_token":"rt"})";
  }
  // Holding a token, but nothing listens where the learning service should be (before first use).
  void serviceDown() { ::setenv("PLUMO_DREMA_URL", "http://127.0.0.1:9", 1); }
  // What a task printed on the console while it ran.
  template <class T>
  std::string printed(async::Task<T>&& task) {
    ::testing::internal::CaptureStdout();
    settle(task);
    return ::testing::internal::GetCapturedStdout();
  }
  std::string pref(const std::string& key) { return state.preferences->getString(key).value_or("(none)"); }
  // Runs the main context until `done` holds, at most 5 s (replies arrive from other threads).
  bool pumpUntil(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < until) {
      if (!g_main_context_iteration(g_main_context_default(), FALSE)) g_usleep(1000);
    }
    return done();
  }

  plumo::test::FakeDrema fake;
};

}  // namespace plumo::app::test
