/*
 * Lets engine code call an app function and wait for its answer. Wrapping an app object yields a
 * counted record whose address is the token; AppCallbackRef takes that reference over. Its invoke
 * posts the token and a call id to the app's port, then blocks until the delivery entry point
 * fulfils the promise stored under that id. The map of promises is shared between threads and
 * guarded by its lock.
 */
#include "engine/bridge/app_callback.h"

#include <atomic>
#include <future>
#include <mutex>
#include <unordered_map>

#include "engine/bridge/failure.h"
#include "engine/bridge/handler.h"
#include "engine/bridge/plumo_bridge_abi.h"

namespace plumo::bridge {

struct AppObjectRecord {
  void* persistent;
  uint64_t thread;
  int64_t port;
  std::atomic<int32_t> refs{1};
};

namespace {

// Carries the handle to the app thread by itself, since the record is deleted while the release
// message is still under way.
struct ReleaseBox {
  void* persistent;
};

struct Output {
  wire::Bytes bytes;
};

struct PendingCalls {
  std::mutex lock;
  std::unordered_map<int32_t, std::promise<Output>> waiting;
};

PendingCalls& pending() {
  static PendingCalls p;
  return p;
}

std::atomic<int32_t> nextCallId{1};

uint64_t currentAppThread() {
  auto fn = reinterpret_cast<uint64_t (*)()>(runtimeEntry(PLUMO_RUNTIME_CURRENT_THREAD));
  return fn ? fn() : 0;
}

void deletePersistent(void* persistent) {
  if (auto del = reinterpret_cast<void (*)(void*)>(runtimeEntry(PLUMO_RUNTIME_HANDLE_DELETE))) del(persistent);
}

void unref(AppObjectRecord* r) {
  // fetch_sub returns the count before the subtraction, so 1 marks the last reference.
  if (r->refs.fetch_sub(1) != 1) return;
  uint64_t self = currentAppThread();
  // Zero means the thread is unknown and never counts as a match, even if the record holds zero
  // too.
  if (self != 0 && self == r->thread) {
    deletePersistent(r->persistent);
  } else {
    auto* box = new ReleaseBox{r->persistent};
    wire::Writer w;
    w.scalar<int32_t>(PLUMO_CALLBACK_RELEASE);
    w.scalar<int64_t>(static_cast<int64_t>(reinterpret_cast<uintptr_t>(box)));
    if (!postBytes(r->port, w.take())) {
      delete box;
      warn("[bridge] an app reference could not be released and leaks");
    }
  }
  delete r;
}

constexpr const char* kCallbackFailed =
    "the app's callback failed, although this operation does not expect it to fail: ";

}  // namespace

AppCallbackRef::AppCallbackRef(AppCallback token) : record_(reinterpret_cast<AppObjectRecord*>(token.token)) {
  if (record_ == nullptr) throw Panic("app callback: null token (the app runtime could not wrap the callback)");
}

AppCallbackRef::~AppCallbackRef() { unref(record_); }

void AppCallbackRef::invoke(const std::string& text) {
  int32_t id = nextCallId.fetch_add(1);
  std::future<Output> done;
  {
    // Registered before posting, because the answer may arrive on another thread before postBytes
    // returns.
    std::lock_guard lock(pending().lock);
    done = pending().waiting[id].get_future();
  }
  record_->refs.fetch_add(1);  // travels with the invoke message, consumed by bridge_unwrap_app_object
  wire::Writer w;
  w.scalar<int32_t>(PLUMO_CALLBACK_INVOKE);
  w.scalar<int64_t>(static_cast<int64_t>(reinterpret_cast<uintptr_t>(record_)));
  w.scalar<int32_t>(id);
  wire::put(w, text);
  if (!postBytes(record_->port, w.take())) {
    {
      std::lock_guard lock(pending().lock);
      pending().waiting.erase(id);
    }
    // No receiver will unwrap the token, so the reference added for the message is given back
    // here.
    unref(record_);
    // Nothing will ever deliver an output: fail instead of waiting for ever.
    throw Panic("app callback: the invoke message could not be posted");
  }
  // Waits without a time limit and without the lock; the thread that is to deliver the output must
  // not be the one waiting here.
  Output out = done.get();
  if (out.bytes.empty()) throw Panic("app callback: empty output");
  wire::Reader r(out.bytes);
  auto status = r.scalar<uint8_t>();
  if (status == 1) throw Panic(std::string(kCallbackFailed) + wire::get<std::string>(r));
  if (status != 0) throw Panic("internal error: entered unreachable code");
  r.end();
}

}  // namespace plumo::bridge

using namespace plumo::bridge;

extern "C" {

uintptr_t bridge_wrap_app_object(void* app_object, int64_t callback_port) {
  auto make = reinterpret_cast<void* (*)(void*)>(runtimeEntry(PLUMO_RUNTIME_HANDLE_NEW));
  if (make == nullptr) {
    warn("[bridge] bridge_wrap_app_object: the runtime table has no \"" PLUMO_RUNTIME_HANDLE_NEW "\" entry");
    return 0;
  }
  auto* record = new AppObjectRecord{make(app_object), currentAppThread(), callback_port};
  return reinterpret_cast<uintptr_t>(record);
}

void* bridge_unwrap_app_object(uintptr_t token) {
  auto* record = reinterpret_cast<AppObjectRecord*>(token);
  if (record == nullptr) return nullptr;
  auto get = reinterpret_cast<void* (*)(void*)>(runtimeEntry(PLUMO_RUNTIME_HANDLE_GET));
  // Fetched before unref, which may delete the handle if this was the last reference.
  void* object = get ? get(record->persistent) : record->persistent;
  unref(record);
  return object;
}

void bridge_release_app_object(uintptr_t release_address) {
  auto* box = reinterpret_cast<ReleaseBox*>(release_address);
  if (box == nullptr) return;
  deletePersistent(box->persistent);
  delete box;
}

void bridge_deliver_callback_output(int32_t call_id, uint8_t* buf, int32_t capacity, int32_t length) {
  BridgeHandler::instance();
  Output out;
  // A length outside 1 to capacity leaves the output empty: 20 bytes claimed in a 16-byte buffer
  // make invoke panic rather than read past the end.
  if (buf != nullptr && length > 0 && length <= capacity) out.bytes.assign(buf, buf + length);
  if (buf != nullptr && capacity != 0) std::free(buf);
  std::promise<Output> waiter;
  {
    std::lock_guard lock(pending().lock);
    auto it = pending().waiting.find(call_id);
    if (it == pending().waiting.end()) return;  // no pending call: the buffer is simply freed
    waiter = std::move(it->second);
    pending().waiting.erase(it);
  }
  // Fulfilled after the lock is released; the entry is already gone, so a second delivery for this
  // id finds no waiter.
  waiter.set_value(std::move(out));
}

}  // extern "C"
