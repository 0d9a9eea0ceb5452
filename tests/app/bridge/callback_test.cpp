// The sign-in callback crossing: invocation through an engine handle, the output given back to
// the engine, the drop message, malformed messages, and which addresses the opener opens.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "base/async/main_context.h"
#include "app/bridge/callback_port.h"
#include "app/bridge/reply_ports.h"
#include "app/bridge/url_opener.h"
#include "tests/app/bridge/engine_fixture.h"

namespace plumo::app::test {
namespace {

// Feeds hand-made messages to a CallbackPort and checks which openers run and what goes back to
// the engine. wrap() turns an opener into a handle, invokeMessage() puts the handle into a
// message, and handle() gives the bytes to the port. The fixture puts captureDeliver in place of
// the output entry, so answers are recorded in outputs and then passed on. An answer begins with a
// status byte: 0 for success, or 1 followed by the error text. The last test uses no port and
// checks which addresses may be opened.
struct Output {
  int32_t callId;
  Bytes bytes;
};
std::vector<Output> outputs;
void (*realDeliver)(int32_t, uint8_t*, int32_t, int32_t) = nullptr;

void captureDeliver(int32_t callId, uint8_t* buf, int32_t capacity, int32_t length) {
  // Copied before the real call, after which the buffer is the engine's. Only length bytes are
  // meaningful; capacity may be larger.
  outputs.push_back({callId, Bytes(buf, buf + length)});
  realDeliver(callId, buf, capacity, length);  // the engine takes the buffer over
}

Bytes invokeMessage(uint64_t handle, int32_t callId, const std::string& url) {
  // The argument types decide the layout: four bytes of action, eight of handle, four of call id,
  // then the text. The cast keeps the handle's 64 bits unchanged.
  return wireBytes(int32_t{PLUMO_CALLBACK_INVOKE}, static_cast<int64_t>(handle), callId, url);
}

void handle(CallbackPort& port, const Bytes& bytes) {
  PlumoBridgeMessage m{bytes.data(), static_cast<int32_t>(bytes.size()), nullptr, nullptr};
  EngineMessage msg(m);
  port.handle(msg);
}

class Callbacks : public ::testing::Test {
 protected:
  Callbacks() : deliver_("bridge_deliver_callback_output", reinterpret_cast<void*>(&captureDeliver)) {
    realDeliver = deliver_.real<void (*)(int32_t, uint8_t*, int32_t, int32_t)>();
    // The list is global and would still hold the answers of the test before.
    outputs.clear();
  }
  // Declared before port_, so it is set up before the port is built and outlives it.
  Intercept deliver_;
  CallbackPort port_{engine().library()};
};

TEST_F(Callbacks, InvocationRunsTheOpenerAndAnswersZero) {
  std::vector<std::string> opened;
  uint64_t h = port_.wrap([&](std::string url) -> async::Task<void> {
    opened.push_back(url);
    co_return;
  });
  handle(port_, invokeMessage(h, 77, "https://accounts.example/consent"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://accounts.example/consent"});
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].callId, 77);
  EXPECT_EQ(hex(outputs[0].bytes), "00");
}

TEST_F(Callbacks, FailingOpenerAnswersOneWithItsText) {
  uint64_t h = port_.wrap([](std::string) -> async::Task<void> {
    throw std::runtime_error("no browser");
    // Never reached, but it makes the lambda a coroutine, so the exception ends up in the task
    // instead of leaving the call.
    co_return;
  });
  handle(port_, invokeMessage(h, 78, "https://accounts.example/consent"));
  ASSERT_EQ(outputs.size(), 1u);
  // One status byte and the four-byte length of the text are the least a failure can hold.
  ASSERT_GE(outputs[0].bytes.size(), 5u);
  EXPECT_EQ(outputs[0].bytes[0], 1);
  wire::Reader r(outputs[0].bytes.data() + 1, outputs[0].bytes.size() - 1);
  EXPECT_EQ(wire::get<std::string>(r).rfind("no browser\n\n", 0), 0u);
}

TEST_F(Callbacks, OpenerThatCompletesLaterAnswersWhenItCompletes) {
  auto [pending, done] = async::makePending<void>();
  // The shared pointer keeps the lambda copyable. The task is moved out when the opener runs, so
  // this opener can serve one invocation.
  auto slot = std::make_shared<async::Task<void>>(std::move(pending));
  uint64_t h = port_.wrap([slot](std::string) { return std::move(*slot); });
  handle(port_, invokeMessage(h, 79, "https://accounts.example/consent"));
  EXPECT_TRUE(outputs.empty());
  done.resolve();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(hex(outputs[0].bytes), "00");
}

// A handle made off the UI thread and let go on it comes back as a drop message on the port.
TEST_F(Callbacks, DropMessageReleasesTheHandleWithoutRunningIt) {
  bool ran = false;
  auto marker = std::make_shared<int>(0);
  std::weak_ptr<int> watch = marker;
  uint64_t h = 0;
  std::thread([&] {
    h = port_.wrap([&ran, marker](std::string) -> async::Task<void> {
      ran = true;
      co_return;
    });
  }).join();
  // The opener's copy is now the only owner, so watch expires exactly when the opener is
  // destroyed.
  marker.reset();
  ASSERT_FALSE(watch.expired());
  void* got = engine().library().unwrapAppObject(static_cast<uintptr_t>(h));  // drops the engine's last reference
  const PlumoRuntimeApi& rt = CallbackPort::runtimeApi();
  // The delete function is looked up by name, not by position. Without a match nothing would let
  // go of the opener, and watch would not expire.
  for (int32_t i = 0; i < rt.count; ++i) {
    if (std::strcmp(rt.entries[i].name, PLUMO_RUNTIME_HANDLE_DELETE) == 0)
      reinterpret_cast<void (*)(void*)>(rt.entries[i].fn)(got);
  }
  async::iterateMainContextUntil([&] { return watch.expired(); });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(outputs.empty());
}

TEST_F(Callbacks, MalformedMessagesAreReportedAndIgnored) {
  struct Case {
    Bytes message;
    std::string reported;
  };
  // In turn: an action that is not known, printed as its little-endian bytes; an invocation that
  // ends after four of the handle's eight bytes; and a message too short for the action itself.
  const Case cases[] = {
      {wireBytes(int32_t{5}), "Unsupported message: 05000000"},
      {wireBytes(int32_t{PLUMO_CALLBACK_INVOKE}, int32_t{1}), "Pattern matching error"},
      {Bytes{1, 0}, "Pattern matching error"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    handle(port_, c.message);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.reported), std::string::npos) << err;
  }
  EXPECT_TRUE(outputs.empty());
}

TEST(SignInUrl, OnlyHttpsOrLoopbackHttpIsOpened) {
  struct Case {
    const char* url;
    bool opens;
  };
  const Case cases[] = {
      {"https://accounts.google.com/o/oauth2/v2/auth?client_id=x&redirect_uri=http://127.0.0.1:33551/callback", true},
      {"HTTPS://Accounts.Example/", true},
      {"http://127.0.0.1:33551/callback", true},
      {"http://localhost:33551/", true},
      {"http://[::1]:33551/", true},
      {"http://accounts.google.com/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://127.0.0.1@evil.example/", false},
      {"https://user@evil.example/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https://ok.example/ x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOpenableSignInUrl(c.url), c.opens) << c.url;
  EXPECT_THROW(async::runUntilDone(openSignInUrl("file:///etc/passwd")), std::invalid_argument);
}

}  // namespace
}  // namespace plumo::app::test
