// With the bridge pool and the async runtime limited to one processor (as on a small machine), a
// Google sign-in that waits for the browser must not hold up the other network calls: a model
// download against a fake store on 127.0.0.1 finishes while the sign-in still waits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/engine/services/fake_server.h"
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

}  // namespace
}  // namespace plumo::test
