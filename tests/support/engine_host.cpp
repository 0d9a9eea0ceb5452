/*
 * Loads the engine library into the test process and stands in for the runtime that would normally
 * receive its messages. A primary call gets a fresh port, the engine answers through post, which
 * files the bytes under that port, and wait takes them out again. A synchronous call skips the
 * mailbox and returns its bytes directly. The mailbox is shared by the whole process and guarded
 * by one mutex.
 */
#include "tests/support/engine_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

namespace plumo::test {
namespace {

std::mutex mailMutex;
std::condition_variable mailArrived;
std::map<int64_t, std::deque<Bytes>> mail;
std::atomic<int64_t> nextPort{1000};

// Copies the bytes before calling release, since the message data may not outlive it. Null data or
// a length of zero still files an empty message, so the waiter wakes.
bool post(int64_t port, const PlumoBridgeMessage* msg) {
  Bytes b;
  if (msg->data != nullptr && msg->length > 0) b.assign(msg->data, msg->data + msg->length);
  if (msg->release != nullptr) msg->release(msg->peer);
  {
    std::lock_guard lock(mailMutex);
    mail[port].push_back(std::move(b));
  }
  // Waiters on different ports share this condition variable; waking just one could pick a thread
  // whose port is still empty.
  mailArrived.notify_all();
  return true;
}

template <class F>
F sym(void* handle, const char* name) {
  void* p = dlsym(handle, name);
  if (p == nullptr) throw std::runtime_error(std::string("Corvisk.so lacks ") + name);
  return reinterpret_cast<F>(p);
}

}  // namespace

EngineHost& EngineHost::instance() {
  static EngineHost host;
  return host;
}

EngineHost::EngineHost() {
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of a test.
  handle_ = dlopen(PLUMO_CORVISK_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen Corvisk.so: ") + dlerror());
  // Has to come before init_app, whose answer already arrives through post.
  sym<void (*)(PlumoPostFn)>(handle_, "bridge_store_post_function")(&post);
  // Static, so the pointers handed to the engine stay valid after the constructor returns.
  static const PlumoRuntimeEntry entries[] = {{PLUMO_RUNTIME_POST, reinterpret_cast<void*>(&post)}};
  static const PlumoRuntimeApi api{PLUMO_RUNTIME_API_MAJOR, 0, 1, entries};
  sym<intptr_t (*)(const PlumoRuntimeApi*)>(handle_, "bridge_init_runtime_api")(&api);
  Bytes init = call(static_cast<int32_t>(bridge::Fn::init_app), {});
  if (init != Bytes{0}) throw std::runtime_error("init_app did not answer success");
}

// Gives null for a missing name, where sym throws.
void* EngineHost::symbol(const char* name) const { return dlsym(handle_, name); }

int64_t EngineHost::newPort() { return nextPort.fetch_add(1); }

// The engine allocates the buffer, and capacity may exceed the payload: 10 argument bytes with 6
// spare give a capacity of 16, while the callers pass 10 as the length.
static uint8_t* engineBuffer(void* handle, const Bytes& args, int32_t spare, int32_t& capacity) {
  capacity = static_cast<int32_t>(args.size()) + spare;
  auto* buf = sym<uint8_t* (*)(int32_t)>(handle, "bridge_buffer_new")(capacity);
  if (!args.empty()) std::memcpy(buf, args.data(), args.size());
  return buf;
}

Bytes EngineHost::callSync(int32_t fn, const Bytes& args, int32_t spare) {
  int32_t capacity;
  uint8_t* buf = engineBuffer(handle_, args, spare, capacity);
  auto result = sym<SyncResult (*)(int32_t, uint8_t*, int32_t, int32_t)>(handle_, "bridge_dispatcher_sync")(
      fn, buf, capacity, static_cast<int32_t>(args.size()));
  // Copied out first, because the next call frees the memory behind result.ptr.
  Bytes out(result.ptr, result.ptr + result.len);
  sym<void (*)(SyncResult)>(handle_, "bridge_free_sync_result")(result);
  return out;
}

int64_t EngineHost::callPrimary(int32_t fn, const Bytes& args, int32_t spare) {
  int32_t capacity;
  uint8_t* buf = engineBuffer(handle_, args, spare, capacity);
  int64_t port = newPort();
  sym<void (*)(int32_t, int64_t, uint8_t*, int32_t, int32_t)>(handle_, "bridge_dispatcher_primary")(
      fn, port, buf, capacity, static_cast<int32_t>(args.size()));
  return port;
}

std::optional<Bytes> EngineHost::wait(int64_t port, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mailMutex);
  // The predicate is tested before sleeping, so a message that came before the wait is not missed.
  // On timeout the result is nullopt.
  if (!mailArrived.wait_for(lock, timeout, [&] { return !mail[port].empty(); })) return std::nullopt;
  Bytes b = std::move(mail[port].front());
  mail[port].pop_front();
  return b;
}

Bytes EngineHost::call(int32_t fn, const Bytes& args) {
  int64_t port = callPrimary(fn, args);
  auto got = wait(port);
  if (!got) {
    // Records a failure without stopping the test; the empty result then reads as status 0xFF in
    // statusOf.
    ADD_FAILURE() << "no envelope for function " << fn;
    return Bytes{};
  }
  return *got;
}

uint8_t statusOf(const Bytes& envelope) { return envelope.empty() ? 0xFF : envelope[0]; }

std::string textOf(const Bytes& envelope) {
  // Byte 0 is the status, so the text is read from byte 1; an envelope under five bytes gives an
  // empty string.
  if (envelope.size() < 5) return {};
  wire::Reader r(envelope.data() + 1, envelope.size() - 1);
  return wire::get<std::string>(r);
}

}  // namespace plumo::test
