// With the bridge pool and the async runtime limited to one processor (as on a small machine),
// calls that wait on the network must not hold each other up: a model download finishes while a
// Google sign-in waits for the browser, and a guest sign-in completes while slow downloads run.
// Remote services are fakes on 127.0.0.1.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "tests/support/fake_server.h"
#include "tests/engine/services/google_browser.h"
#include "tests/engine/services/temp_dir.h"

namespace plumo::test {
namespace {

TEST(OneProcessor, ASignInWaitingForTheBrowserDoesNotHoldUpADownload) {
  // Read when the engine builds its threads, on the first call.
  ::setenv("PLUMO_TEST_PROCESSORS", "1", 1);
  ::setenv("PLUMO_GOOGLE_AUTH_URL", "https://accounts.example/o/oauth2/v2/auth", 1);
  ::setenv("PLUMO_GOOGLE_CLIENT_ID", "cid", 1);
  TempDir data;
  host().call<Fn::auth_set_data_dir>(data.path());

  auto [signin, url] = startSignin("http://127.0.0.1:1", std::nullopt);
  ASSERT_FALSE(url.empty()) << "no consent-page callback";

  FakeServer store;
  store.http().Get("/m/step.onnx", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("STEP", "application/octet-stream");
  });
  store.start();
  TempDir models;
  int64_t download = host().callPrimary(
      static_cast<int32_t>(Fn::models_fetch_file),
      EngineHost::encode(models.path(), std::string("step.onnx"), std::string("tessary-latin-v0.2.1"), store.url() + "/m"));
  auto done = host().wait(download, std::chrono::seconds(20));
  EXPECT_TRUE(done.has_value()) << "the download waited behind the sign-in";
  if (done) {
    EXPECT_EQ(*done, (Bytes{0})) << textOf(*done);
    std::ifstream in(models / "step.onnx", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "STEP");
  }
  // The sign-in was still waiting all along; the browser now ends it.
  EXPECT_FALSE(host().wait(signin, std::chrono::milliseconds(0)).has_value());
  browse("/callback?state=" + queryParam(url, "state") + "&error=access_denied");
  auto ended = host().wait(signin, std::chrono::seconds(20));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(textOf(*ended), "no code in OAuth redirect");
}

// A model store whose replies are held until the test lets them go (or a bounded wait ends).
class HeldStore {
 public:
  HeldStore() {
    store_.http().Get("/m/step.onnx", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
      res.set_content("STEP", "application/octet-stream");
    });
    store_.start();
  }
  ~HeldStore() {
    release();
    store_.stop();
  }
  std::string url() const { return store_.url() + "/m"; }
  bool waitForRequests(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  FakeServer store_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool released_ = false;
};

TEST(OneProcessor, SlowDownloadsDoNotHoldUpAGuestSignIn) {
  ::setenv("PLUMO_TEST_PROCESSORS", "1", 1);
  FakeServer api;
  api.http().Post("/auth/challenge", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"challenge":"c","bits":4,"suggested_name":"Guest","suggested_uid":"g1"})", "application/json");
  });
  api.http().Post("/auth/anon", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"token":"guest-token","uid":"g1","name":"Guest"})", "application/json");
  });
  api.start();

  TempDir dirs[3];
  HeldStore store;
  std::vector<int64_t> downloads;
  for (auto& dir : dirs)
    downloads.push_back(host().callPrimary(
        static_cast<int32_t>(Fn::models_fetch_file),
        EngineHost::encode(dir.path(), std::string("step.onnx"), std::string("tessary-latin-v0.2.1"), store.url())));
  EXPECT_TRUE(store.waitForRequests(3)) << "the downloads waited for each other";

  auto step = [](Fn fn, const Bytes& args) {
    auto got = host().wait(host().callPrimary(static_cast<int32_t>(fn), args), std::chrono::seconds(20));
    EXPECT_TRUE(got.has_value()) << "the sign-in waited behind the downloads";
    return got.value_or(Bytes{});
  };
  Bytes challenge = step(Fn::auth_fetch_challenge, EngineHost::encode(api.url()));
  ASSERT_EQ(statusOf(challenge), 0) << textOf(challenge);
  auto dto = valueOf<bridge::ChallengeDto>(challenge);
  Bytes nonce = step(Fn::auth_solve_pow, EngineHost::encode(dto.challenge, dto.bits));
  ASSERT_EQ(statusOf(nonce), 0);
  Bytes signedIn = step(Fn::auth_anon, EngineHost::encode(api.url(), dto.suggestedUid, dto.suggestedName, dto.challenge,
                                                           valueOf<uint64_t>(nonce)));
  ASSERT_EQ(statusOf(signedIn), 0) << textOf(signedIn);
  EXPECT_EQ(valueOf<bridge::AuthResultDto>(signedIn).token, "guest-token");

  store.release();
  for (size_t i = 0; i < downloads.size(); ++i) {
    auto done = host().wait(downloads[i], std::chrono::seconds(20));
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(*done, (Bytes{0})) << textOf(*done);
    std::ifstream in(dirs[i] / "step.onnx", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "STEP");
  }
}

}  // namespace
}  // namespace plumo::test
