// A Google sign-in through the real engine whose consent-page message reaches the app malformed:
// the app still answers it, so the engine's sign-in ends and frees the redirect port, and the next
// sign-in runs. The first invoke message is cut short on its way from the engine to the app.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "app/bridge/engine_calls.h"
#include "app/bridge/errors.h"
#include "app/bridge/reply_ports.h"
#include "tests/app/bridge/engine_fixture.h"
#include "tests/support/settle.h"

namespace plumo::app::test {
namespace {

std::atomic<int> invokesToCut{0};

void freeBytes(void* bytes) { delete static_cast<Bytes*>(bytes); }

// Keeps kind, handle and call id of an invoke message and half of the address's length.
bool cuttingPost(int64_t port, const PlumoBridgeMessage* msg) {
  int32_t kind = 0;
  if (msg != nullptr && msg->length > 18) std::memcpy(&kind, msg->data, sizeof kind);
  if (kind != PLUMO_CALLBACK_INVOKE || invokesToCut.load() == 0) return Ports::post(port, msg);
  --invokesToCut;
  auto* cut = new Bytes(msg->data, msg->data + 18);
  PlumoBridgeMessage shorter{cut->data(), static_cast<int32_t>(cut->size()), cut, &freeBytes};
  if (!Ports::post(port, &shorter)) {
    delete cut;
    return false;  // the engine frees its own bytes
  }
  if (msg->release != nullptr) msg->release(msg->peer);
  return true;
}

void storePost(PlumoPostFn post) {
  reinterpret_cast<void (*)(PlumoPostFn)>(engine().library().symbol("bridge_store_post_function"))(post);
}

TEST(SignInCallback, AMalformedInvocationIsAnsweredAndTheNextSignInRuns) {
  ::setenv("PLUMO_GOOGLE_REDIRECT_TIMEOUT_S", "1", 1);  // the second sign-in ends without a browser
  engine();
  storePost(&cuttingPost);
  invokesToCut = 1;
  std::vector<std::string> opened;
  auto opener = [&](std::string url) -> async::Task<void> {
    opened.push_back(url);
    co_return;
  };

  auto first = authGoogle(std::nullopt, opener);
  ASSERT_TRUE(plumo::test::settle(first, 10000)) << "the engine still waits for the malformed invocation's answer";
  try {
    first.get();
    ADD_FAILURE() << "the first sign-in succeeded";
  } catch (const EnginePanicError& e) {
    EXPECT_NE(e.text().find("the app's callback failed"), std::string::npos) << e.text();
  }
  EXPECT_TRUE(opened.empty());

  auto second = authGoogle(std::nullopt, opener);
  ASSERT_TRUE(plumo::test::settle(second, 10000));
  EXPECT_EQ(opened.size(), 1u) << "the second sign-in did not reach the consent page";
  try {
    second.get();
    ADD_FAILURE() << "the second sign-in succeeded";
  } catch (const EngineCallError& e) {
    EXPECT_STREQ(e.text(), "timed out waiting for the Google redirect");
  }
  storePost(&Ports::post);
}

}  // namespace
}  // namespace plumo::app::test
