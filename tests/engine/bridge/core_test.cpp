// Bridge internals in-process: pool ordering, model-set handles, app callbacks, failure backtraces.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "engine/bridge/app_callback.h"
#include "engine/bridge/failure.h"
#include "engine/bridge/handler.h"
#include "engine/bridge/model_set.h"
#include "engine/bridge/ops.h"
#include "engine/bridge/plumo_bridge_abi.h"
#include "engine/bridge/threads.h"

using namespace plumo;
using namespace plumo::bridge;
using wire::Bytes;

namespace {

// Copies the arguments into a buffer from the bridge, passes the same number as length and
// capacity, and returns the whole answer with its status byte first. The buffer is not freed here
// after the dispatcher has received it.
Bytes syncCall(int32_t fn, const Bytes& args) {
  uint8_t* buf = bridge_buffer_new(static_cast<int32_t>(args.size()));
  // An empty vector may hand out a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!args.empty()) std::memcpy(buf, args.data(), args.size());
  SyncResult r = bridge_dispatcher_sync(fn, buf, static_cast<int32_t>(args.size()), static_cast<int32_t>(args.size()));
  // The answer has to be copied before the result is freed, since r.ptr points into that result.
  Bytes out(r.ptr, r.ptr + r.len);
  bridge_free_sync_result(r);
  return out;
}

// Writes the values left to right, so argument order is wire order. The C++ type decides the
// width: uint8_t{0} adds one byte, uint64_t{1234} eight.
template <class... A>
Bytes enc(const A&... a) {
  wire::Writer w;
  (wire::put(w, a), ...);
  return w.take();
}

// Collects what the engine posts, per port.
std::mutex postedMutex;
// Notified for a post on any port; each waiter rechecks its own port in its predicate.
std::condition_variable postedCv;
// Guarded by postedMutex. Messages stay in order of arrival and outlive a test, so tests use port
// numbers of their own.
std::map<int64_t, std::vector<Bytes>> posted;

// The bytes are copied before release is called, because the message's data may go away with its
// peer.
bool collect(int64_t port, const PlumoBridgeMessage* m) {
  Bytes b(m->data, m->data + m->length);
  if (m->release) m->release(m->peer);
  std::lock_guard lock(postedMutex);
  posted[port].push_back(std::move(b));
  postedCv.notify_all();
  return true;
}

// Takes the oldest message of the port. After ten seconds without one it returns empty bytes, so a
// missing post fails the caller's decoding instead of hanging the test.
Bytes awaitPost(int64_t port) {
  std::unique_lock lock(postedMutex);
  postedCv.wait_for(lock, std::chrono::seconds(10), [&] { return !posted[port].empty(); });
  if (posted[port].empty()) return {};
  Bytes b = posted[port].front();
  posted[port].erase(posted[port].begin());
  return b;
}

// Carries over from test to test, so checks compare it with a value read just before the step they
// test.
int deletedHandles = 0;
// The handle is the object's own address, which lets a test compare an unwrapped object with
// &object.
void* handleNew(void* obj) { return obj; }
void* handleGet(void* p) { return p; }
void handleDelete(void*) { ++deletedHandles; }
// Setting the lowest bit keeps the id from being zero: a hash of 6 becomes 7, and 0 becomes 1.
uint64_t currentThread() { return std::hash<std::thread::id>()(std::this_thread::get_id()) | 1; }

// Entries and api are static so that their addresses stay valid after this returns. The 5 is the
// number of rows and must change with them. A failed ASSERT leaves only this function, before the
// post function is stored.
void installRuntime() {
  static const PlumoRuntimeEntry entries[] = {
      {PLUMO_RUNTIME_POST, reinterpret_cast<void*>(&collect)},
      {PLUMO_RUNTIME_HANDLE_NEW, reinterpret_cast<void*>(&handleNew)},
      {PLUMO_RUNTIME_HANDLE_GET, reinterpret_cast<void*>(&handleGet)},
      {PLUMO_RUNTIME_HANDLE_DELETE, reinterpret_cast<void*>(&handleDelete)},
      {PLUMO_RUNTIME_CURRENT_THREAD, reinterpret_cast<void*>(&currentThread)},
  };
  static const PlumoRuntimeApi api{2, 0, 5, entries};
  ASSERT_EQ(bridge_init_runtime_api(&api), 0);
  bridge_store_post_function(&collect);
}

}  // namespace

TEST(RuntimeApi, RefusesAnotherMajorVersion) {
  PlumoRuntimeApi api{3, 0, 0, nullptr};
  EXPECT_EQ(bridge_init_runtime_api(&api), -1);
}

// Every module is built into Corvisk.so, so the default is seen where none is linked: here.
TEST(Dispatcher, ModulesNotBuiltAnswerAnErrorNamingThem) {
  Outcome<void> out = ops::pelmor_load("models/pelmor");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "pelmor: not built yet");
}

// Needs two workers: the first job blocks until the second has finished, so a pool running jobs
// one by one would hang here.
TEST(ThreadPool, ALaterJobCanFinishFirst) {
  ThreadPool pool(2);
  std::promise<void> secondDone;
  std::promise<int> order;
  std::atomic<int> finished{0};
  pool.submit([&] {
    secondDone.get_future().wait();
    order.set_value(finished.fetch_add(1));
  });
  pool.submit([&] {
    finished.fetch_add(1);
    secondDone.set_value();
  });
  // The second job raises the counter from 0 to 1 before it wakes the first, whose fetch_add then
  // returns the old value, 1.
  EXPECT_EQ(order.get_future().get(), 1);
  EXPECT_GE(availableProcessors(), 1u);
}

// The quota comes from the process's own group (the tightest on its way up), in either version.
TEST(ThreadPool, ProcessorsFollowTheCpuQuotaOfTheProcesssOwnGroup) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("plumo_cgroup_" + std::to_string(::getpid()));
  auto put = [&](const std::string& file, const std::string& text) {
    fs::create_directories((root / file).parent_path());
    std::ofstream(root / file) << text;
  };
  // Quota divided by period is rounded up: 150000 / 100000 = 1.5 gives 2, and 250000 / 100000
  // gives 3. Zero stands for no quota, written as "max" in v2 and as -1 in v1.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string self;
    unsigned processors;
  } cases[] = {
      {"v2, own group", {{"app/job/cpu.max", "150000 100000\n"}, {"app/cpu.max", "max 100000\n"}}, "0::/app/job\n", 2},
      {"v2, parent tighter", {{"app/job/cpu.max", "800000 100000"}, {"app/cpu.max", "100000 100000"}}, "0::/app/job", 1},
      {"v2, only the root's", {{"cpu.max", "300000 100000"}}, "0::/\n", 3},
      {"v2, no quota", {{"app/cpu.max", "max 100000"}}, "0::/app", 0},
      {"v1, joint mount",
       {{"cpu,cpuacct/app/cpu.cfs_quota_us", "250000"}, {"cpu,cpuacct/app/cpu.cfs_period_us", "100000"}},
       "4:memory:/x\n3:cpu,cpuacct:/app\n",
       3},
      {"v1, no quota",
       {{"cpu/cpu.cfs_quota_us", "-1"}, {"cpu/cpu.cfs_period_us", "100000"}},
       "2:cpuacct:/\n1:cpu:/\n0::/\n",
       0},
      {"a path that leaves the hierarchy", {{"cpu.max", "max 1"}, {"../cpu.max", "100000 100000"}}, "0::/../", 0},
  };
  for (const auto& c : cases) {
    // Starting from an empty tree keeps a quota file of the previous case from limiting this one.
    fs::remove_all(root);
    // The hierarchy sits one level below root, so "../cpu.max" lands outside it but still in the
    // temporary folder. Following that path would give 1 processor; the case expects 0.
    fs::create_directories(root / "tree");
    for (const auto& [file, text] : c.files) put("tree/" + file, text);
    EXPECT_EQ(cgroupProcessors(c.self, (root / "tree").string()), c.processors) << c.name;
  }
  fs::remove_all(root);
}

// Each call gives back one count. Registering leaves 1, the retain makes it 2, and the call brings
// it back to 1; without a retain before it, a call would use up the registration's own count.
TEST(ModelSetHandle, AccessorsReadAndWriteAndKeepTheCount) {
  uint64_t id = registerModelSet(ModelSet{5});
  model_set_retain(id);  // the call's count
  // Status 0, then the value 5 as eight little-endian bytes.
  EXPECT_EQ(syncCall(75, enc(id)), (Bytes{0, 5, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(modelSetCount(id), 1);
  model_set_retain(id);
  EXPECT_EQ(syncCall(76, enc(id, uint64_t{1234})), (Bytes{0}));
  model_set_retain(id);
  EXPECT_EQ(syncCall(75, enc(id)), enc(uint8_t{0}, uint64_t{1234}));
  // Drops the last count, after which the handle is unknown and modelSetCount answers -1.
  model_set_release(id);
  EXPECT_EQ(modelSetCount(id), -1);
}

TEST(ModelSetHandle, UnknownHandlesAndShortMessagesFailWithoutEndingTheProcess) {
  EXPECT_EQ(syncCall(75, enc(uint64_t{999999}))[0], 3);
  // Three bytes cannot hold the eight-byte handle, so this fails while decoding, before any
  // lookup.
  EXPECT_EQ(syncCall(75, Bytes{1, 2, 3})[0], 3);
  model_set_release(999999);  // logged, not fatal
}

// Fails twice in a row, so that a backtrace left over from the first failure would show up as a
// second one in the next text.
TEST(FailureBacktrace, EachFailureCarriesOnlyItsOwnBacktrace) {
  enableFailureHook();
  if (!backtraceCaptureOn()) GTEST_SKIP() << "PLUMO_BACKTRACE switches capture off";
  for (int i = 0; i < 2; ++i) {
    Bytes out = syncCall(75, enc(uint64_t{424242}));
    ASSERT_EQ(out[0], 3);
    // Steps over the status byte; the rest is the failure text with its count in front.
    wire::Reader r(out.data() + 1, out.size() - 1);
    std::string text = wire::get<std::string>(r);
    // rfind with position 0 matches only at the start, so this checks a prefix.
    EXPECT_EQ(text.rfind("unknown model set handle 424242", 0), 0u) << text;
    size_t first = text.find("stack backtrace:");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("stack backtrace:", first + 1), std::string::npos);
  }
}

// The test's thread plays the app: it wraps the object, reads the posted messages and delivers
// outputs. The engine's side runs on the thread started by invokeAsync.
class AppCallbacks : public ::testing::Test {
 protected:
  void SetUp() override { installRuntime(); }

  // Runs invoke on another thread; answers the invoke message the app receives.
  std::future<std::string> invokeAsync(uintptr_t token) {
    // The async policy is required: a deferred task would start only at get(), and readInvoke
    // would wait for a message nobody had sent.
    return std::async(std::launch::async, [token] {
      try {
        // Destroyed when the try block is left, on this worker thread and before the future is
        // ready, whether invoke returns or throws.
        AppCallbackRef ref(AppCallback{token});
        ref.invoke("https://consent.example/page");
        return std::string("ok");
      } catch (const Panic& p) {
        return std::string(p.what());
      }
    });
  }

  struct Invoke {
    uintptr_t record;
    int32_t callId;
    std::string arg;
  };
  Invoke readInvoke(int64_t port) {
    Bytes m = awaitPost(port);
    wire::Reader r(m);
    EXPECT_EQ(wire::get<int32_t>(r), PLUMO_CALLBACK_INVOKE);
    // Braced initialisation evaluates its parts left to right, so the reads follow the wire order:
    // record, call id, text. Function-call arguments would give no such guarantee.
    Invoke inv{static_cast<uintptr_t>(wire::get<int64_t>(r)), wire::get<int32_t>(r), wire::get<std::string>(r)};
    r.end();
    return inv;
  }
  // Plays the app's answer to a call. The first byte is the status: 0 completes the call, 1 is
  // followed by an error text.
  void deliver(int32_t id, const Bytes& out) {
    uint8_t* buf = bridge_buffer_new(static_cast<int32_t>(out.size()));
    std::memcpy(buf, out.data(), out.size());
    bridge_deliver_callback_output(id, buf, static_cast<int32_t>(out.size()), static_cast<int32_t>(out.size()));
  }
};

TEST_F(AppCallbacks, OutputWithoutResultCompletesTheCallAndTheReferenceIsReleasedOnTheAppThread) {
  int object = 0;
  const int64_t port = 501;
  uintptr_t token = bridge_wrap_app_object(&object, port);
  auto done = invokeAsync(token);
  Invoke inv = readInvoke(port);
  EXPECT_EQ(inv.arg, "https://consent.example/page");
  EXPECT_EQ(bridge_unwrap_app_object(inv.record), &object);
  deliver(inv.callId, Bytes{0});
  EXPECT_EQ(done.get(), "ok");
  deliver(inv.callId, Bytes{0});  // second delivery: no pending call, only freed
  // The last engine reference went away off the app thread: a release message arrives.
  Bytes rel = awaitPost(port);
  wire::Reader r(rel);
  EXPECT_EQ(wire::get<int32_t>(r), PLUMO_CALLBACK_RELEASE);
  int before = deletedHandles;
  bridge_release_app_object(static_cast<uintptr_t>(wire::get<int64_t>(r)));
  EXPECT_EQ(deletedHandles, before + 1);
}

// A call whose arguments fail to decode after a reference was taken gives it back.
TEST_F(AppCallbacks, ADecodeFailureGivesBackTheHandleCountAndTheCallback) {
  uint64_t id = registerModelSet(ModelSet{5});
  // All three decode the handle first and fail afterwards: a byte too many, a missing value, and
  // four bytes where eight are needed.
  const Bytes cases[] = {enc(id, uint8_t{0}), enc(id), enc(id, uint32_t{7})};
  const int32_t fns[] = {75, 76, 76};
  for (size_t i = 0; i < std::size(cases); ++i) {
    model_set_retain(id);  // the call's count
    EXPECT_EQ(syncCall(fns[i], cases[i])[0], 3) << i;
    // Only the registration's count may remain; a count kept by a failed call would make this 2.
    EXPECT_EQ(modelSetCount(id), 1) << i;
  }
  model_set_release(id);

  // auth_google with a byte after its callback: refused while decoding, on this (the app's) thread.
  int object = 0;
  // Callback messages and the operation's answer go to separate ports, so the answer is the first
  // thing to arrive on its own.
  const int64_t cbPort = 503, port = 504;
  uintptr_t token = bridge_wrap_app_object(&object, cbPort);
  int before = deletedHandles;
  Bytes args = enc(std::string("http://127.0.0.1:1"), std::optional<std::string>{}, AppCallback{token}, uint8_t{0});
  uint8_t* buf = bridge_buffer_new(static_cast<int32_t>(args.size()));
  std::memcpy(buf, args.data(), args.size());
  bridge_dispatcher_primary(6, port, buf, static_cast<int32_t>(args.size()), static_cast<int32_t>(args.size()));
  EXPECT_EQ(awaitPost(port).at(0), 3);
  // The reference was dropped on the app's thread, so the handle is deleted directly, with no
  // release message to answer first.
  EXPECT_EQ(deletedHandles, before + 1);
}

TEST_F(AppCallbacks, FailuresOfTheAppFunctionAndBadStatusesFailTheOperation) {
  struct Case {
    Bytes output;
    std::string expectedStart;
  };
  Bytes appError = enc(uint8_t{1}, std::string("browser missing\n\nstack"));
  // Status 1 brings the app's own text along; 2 is no known status and counts as an internal
  // error.
  const Case cases[] = {{appError, "the app's callback failed"},
                        {Bytes{2}, "internal error: entered unreachable code"}};
  for (const auto& c : cases) {
    int object = 0;
    uintptr_t token = bridge_wrap_app_object(&object, 502);
    auto done = invokeAsync(token);
    Invoke inv = readInvoke(502);
    bridge_unwrap_app_object(inv.record);
    deliver(inv.callId, c.output);
    std::string text = done.get();
    EXPECT_EQ(text.rfind(c.expectedStart, 0), 0u) << text;
    if (c.output == appError) {
      EXPECT_NE(text.find("browser missing"), std::string::npos);
    }
    // Both cases share the port, so a release message left here would be read as the next case's
    // invoke.
    awaitPost(502);  // the release message
  }
}
