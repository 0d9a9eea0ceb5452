// The call path against the real engine: both entries, the envelope statuses, reply order on the
// main loop, and the engine-owned buffers handed back exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/async/main_context.h"
#include "app/bridge/engine_calls.h"
#include "tests/app/bridge/engine_fixture.h"

namespace plumo::app::test {
namespace {

using namespace plumo::bridge;

// Sends calls into the loaded engine and checks what comes back as a value, an exception or a
// posted message. Some tests replace a bridge entry through Intercept with a function that counts
// or alters and then calls the real one, whose address the test keeps in a file-level pointer.
// Those pointers and counters are shared, so a test that uses one sets it again first. Replies to
// port calls are delivered on the main loop, so tests that expect one run the loop until it has
// arrived.
template <class T>
std::string errorOf(async::Task<T>&& t) {
  try {
    async::runUntilDone(t);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(CallPath, SyncCallReturnsTheValue) {
  EXPECT_EQ(engine().api().greet("é"), "Hello, é!");
}

TEST(CallPath, ErrorResultRaisesEngineCallErrorPrintingTheText) {
  try {
    async::runUntilDone(storageCheckpoint());  // no notebook is open in this process
    FAIL() << "no error";
  } catch (const EngineCallError& e) {
    std::ostringstream printed;
    printed << e;
    EXPECT_EQ(printed.str(), "DB not open");
    EXPECT_STREQ(e.what(), "DB not open");
  }
}

TEST(CallPath, EnginePanicRaisesEnginePanicError) {
  // An InkScript index the engine does not know: its decoder fails, which is a panic result.
  auto t = engine().api().callPort<void, true>(static_cast<int32_t>(Fn::inkvision_load), [](ArgBuffer& b) {
    // Arguments are written in the order the engine reads them. An enumeration crosses as a
    // four-byte index, so a plain int32 can carry a value that InkScript itself lacks.
    encode(b, std::string("/models/vision"));
    encode(b, int32_t{5});
  });
  try {
    async::runUntilDone(t);
    FAIL() << "no error";
  } catch (const EnginePanicError& e) {
    EXPECT_NE(e.text().find("Invalid variant for InkScript: 5"), std::string::npos) << e.text();
    EXPECT_EQ(std::string(e.what()), "EnginePanicError(" + e.text() + ")");
  }
}

std::atomic<int> syncFrees{0};
std::atomic<int> bufferFrees{0};
void (*realFreeSync)(SyncResult) = nullptr;
void (*realBufferFree)(uint8_t*, int32_t) = nullptr;
SyncResult (*realSync)(int32_t, uint8_t*, int32_t, int32_t) = nullptr;

void countingFreeSync(SyncResult r) {
  ++syncFrees;
  realFreeSync(r);
}
void countingBufferFree(uint8_t* b, int32_t c) {
  ++bufferFrees;
  realBufferFree(b, c);
}
// The real engine's reply with its status byte overwritten.
SyncResult statusSevenSync(int32_t fn, uint8_t* msg, int32_t cap, int32_t len) {
  SyncResult r = realSync(fn, msg, cap, len);
  // Changed in place, so the same engine-owned buffer still goes back to be freed. An empty reply
  // has no status byte to overwrite.
  if (r.len > 0) r.ptr[0] = 7;
  return r;
}

TEST(CallPath, SyncResultIsFreedExactlyOnceWhateverDecodingDoes) {
  // No engine call may come between this line and the next: the replacement calls through
  // realFreeSync, which starts out null.
  Intercept free("bridge_free_sync_result", reinterpret_cast<void*>(&countingFreeSync));
  realFreeSync = free.real<void (*)(SyncResult)>();
  // Only the type of the tag matters. It chooses what the reply is decoded as, while the function
  // called and the bytes sent stay the same.
  auto greetAs = [](auto tag) {
    using R = decltype(tag);
    return engine().api().callSync<R, false>(static_cast<int32_t>(Fn::greet),
                                             [](ArgBuffer& b) { encode(b, std::string("é")); });
  };
  syncFrees = 0;
  EXPECT_EQ(greetAs(std::string()), "Hello, é!");
  EXPECT_EQ(syncFrees.load(), 1);
  // The text's length prefix, 10 bytes for "Hello, é!", is now taken as a count of ten notebooks.
  // The result has to be freed on this throwing path too.
  syncFrees = 0;
  // The greeting read as a list of notebooks: its bytes run out, a decode error.
  EXPECT_THROW(greetAs(std::vector<NotebookMetaDto>()), wire::WireError);
  EXPECT_EQ(syncFrees.load(), 1);
}

TEST(CallPath, UnknownStatusIsRejected) {
  // The bytes after the status are still a valid greeting, so only the status can be the reason
  // for the refusal.
  Intercept sync("bridge_dispatcher_sync", reinterpret_cast<void*>(&statusSevenSync));
  realSync = sync.real<SyncResult (*)(int32_t, uint8_t*, int32_t, int32_t)>();
  Intercept free("bridge_free_sync_result", reinterpret_cast<void*>(&countingFreeSync));
  realFreeSync = free.real<void (*)(SyncResult)>();
  syncFrees = 0;
  try {
    engine().api().greet("x");
    FAIL() << "no error";
  } catch (const BridgeError& e) {
    EXPECT_STREQ(e.what(), "Unsupported message (action=7)");
  }
  EXPECT_EQ(syncFrees.load(), 1);
}

TEST(CallPath, FailureWhileMakingASyncCallIsAPanicAndFreesTheBuffer) {
  Intercept free("bridge_buffer_free", reinterpret_cast<void*>(&countingBufferFree));
  realBufferFree = free.real<void (*)(uint8_t*, int32_t)>();
  bufferFrees = 0;
  try {
    engine().api().callSync<Text, false>(static_cast<int32_t>(Fn::greet), [](ArgBuffer& b) {
      // Something is written before the throw, so the buffer is already in use when the call is
      // given up.
      encode(b, int32_t{1});
      throw std::runtime_error("bad argument");
    });
    FAIL() << "no error";
  } catch (const EnginePanicError& e) {
    // Searching backwards from position 0 can match only at the start, so this checks a prefix and
    // leaves the rest of the text open.
    EXPECT_EQ(e.text().rfind("EXECUTE_SYNC_ABORT bad argument ", 0), 0u) << e.text();
  }
  EXPECT_EQ(bufferFrees.load(), 1);
}

TEST(CallPath, WritingFailureOfAPortCallIsRaisedByTheCall) {
  auto call = [] {
    return engine().api().callPort<void, true>(static_cast<int32_t>(Fn::gemma_load),
                                               [](ArgBuffer&) { throw std::runtime_error("bad"); });
  };
  // The task is never awaited, so the exception has to leave callPort itself. It keeps its own
  // type, unlike in a sync call, where it becomes an EnginePanicError.
  EXPECT_THROW((void)call(), std::runtime_error);
}

TEST(CallPath, RepliesPostedInReverseOrderCompleteInReverseOrder) {
  std::vector<std::string> completed;
  // A coroutine lambda reaches its captures through the lambda object, so record and completed
  // must outlive the tasks. The parameters are taken by value because the coroutine keeps its own
  // copies.
  auto record = [&](async::Task<std::vector<NotebookMetaDto>> t, std::string name) -> async::Task<void> {
    try {
      co_await std::move(t);
      completed.push_back(name + ": ok");
    } catch (const EngineCallError& e) {
      completed.push_back(name + ": " + e.what());
    }
  };
  auto recordVoid = [&](async::Task<void> t, std::string name) -> async::Task<void> {
    try {
      co_await std::move(t);
      completed.push_back(name + ": ok");
    } catch (const EngineCallError& e) {
      completed.push_back(name + ": " + e.what());
    }
  };
  std::optional<async::Task<void>> first;
  std::optional<async::Task<void>> second;
  std::map<int64_t, std::function<void()>> replies;
  {
    HeldDeliveries held;
    first.emplace(recordVoid(storageCheckpoint(), "checkpoint"));
    second.emplace(record(libraryList(), "list"));
    // Both replies are in hand before either runs, so the loop below sets the order of completion
    // and the engine's timing does not.
    held.waitFor(2);
    replies = held.take();
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(completed.empty());
  // The map is sorted by its integer key, so walking it backwards relies on the later call having
  // the larger one.
  for (auto it = replies.rbegin(); it != replies.rend(); ++it) {
    async::postToMainContext(it->second);  // the later call's reply first
  }
  async::iterateMainContextUntil([&] { return first->done() && second->done(); });
  EXPECT_EQ(completed, (std::vector<std::string>{"list: library not open", "checkpoint: DB not open"}));
}

TEST(CallPath, ReplyPortTakesOneMessage) {
  int received = 0;
  int64_t port = Ports::instance().openReplyPort([&](const EngineMessage&) { ++received; });
  uint8_t byte = 0;
  PlumoBridgeMessage m{&byte, 1, nullptr, nullptr};
  EXPECT_TRUE(Ports::post(port, &m));
  EXPECT_FALSE(Ports::post(port, &m));  // closed after the first: the engine frees the bytes
  EXPECT_EQ(received, 0);                // delivered on the main loop, not inline
  // The handler holds received by reference, so the message has to be delivered before the test
  // returns.
  async::iterateMainContextUntil([&] { return received == 1; });
}

// Tests settle by waiting for no replies and an empty main loop: a reply must not drop out of the
// count before its message is queued.
TEST(CallPath, AReplyCountsAsWaitingUntilItsMessageIsQueued) {
  // Ports is one instance for the whole process, so the counts are compared with the number at the
  // start and not with zero.
  const size_t before = Ports::instance().waitingReplies();
  int received = 0;
  int64_t port = Ports::instance().openReplyPort([&](const EngineMessage&) { ++received; });
  EXPECT_EQ(Ports::instance().waitingReplies(), before + 1);
  size_t whileHanding = 0;
  // Runs inside post(), which makes it the place to see the count at the very moment the message
  // is handed over.
  Ports::instance().setDelivery([&](int64_t, std::function<void()> run) {
    whileHanding = Ports::instance().waitingReplies();
    async::postToMainContext(std::move(run));
  });
  uint8_t byte = 0;
  PlumoBridgeMessage m{&byte, 1, nullptr, nullptr};
  EXPECT_TRUE(Ports::post(port, &m));
  // The hook refers to locals of this test, so it is taken out while they still exist.
  Ports::instance().setDelivery({});
  EXPECT_EQ(whileHanding, before + 1);
  EXPECT_EQ(Ports::instance().waitingReplies(), before);
  async::iterateMainContextUntil([&] { return received == 1; });
}

}  // namespace
}  // namespace plumo::app::test
