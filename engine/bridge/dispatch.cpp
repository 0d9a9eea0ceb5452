// The two entry points and the dispatch by number. Every row of the bridge table becomes a
// decode step, a task on the pool or runtime (or an inline run for sync), and a result encoder.
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "engine/bridge/app_callback.h"
#include "engine/bridge/failure.h"
#include "engine/bridge/handler.h"
#include "engine/bridge/ops.h"
#include "engine/bridge/plumo_bridge_abi.h"

namespace plumo::bridge {
namespace {

constexpr int32_t kMaxNumber = 142;

// The argument message; the engine owns it from the entry call and frees it after decoding.
class Message {
 public:
  Message(uint8_t* data, int32_t capacity, int32_t length) : data_(data), capacity_(capacity), length_(length) {}
  ~Message() { release(); }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  wire::Reader reader() const {
    if (capacity_ < 0 || length_ < 0 || length_ > capacity_ || (data_ == nullptr && capacity_ > 0))
      throw wire::WireError("bad argument message: capacity " + std::to_string(capacity_) + ", length " +
                            std::to_string(length_));
    return wire::Reader(data_, static_cast<size_t>(capacity_), static_cast<size_t>(length_));
  }
  void release() {
    if (data_ != nullptr && capacity_ != 0) std::free(data_);
    data_ = nullptr;
  }

 private:
  uint8_t* data_;
  int32_t capacity_;
  int32_t length_;
};

// References that cross as tokens (a model-set count, an app-callback record) belong to the call
// from the moment they are decoded; when its operation never runs they are given back here.
void giveBack(const ModelSetHandle& h) noexcept { model_set_release(h.id); }
void giveBack(const AppCallback& c) noexcept {
  if (c.token == 0) return;
  try {
    AppCallbackRef drop(c);
  } catch (...) {
  }
}
template <class T>
void giveBack(const T&) noexcept {}

// The decoded arguments of one call. Until the operation takes them, the references among them are
// this object's, so a failed decode or a task that never runs releases them.
template <class Tuple>
class CallArgs;
template <class... A>
class CallArgs<std::tuple<A...>> {
 public:
  // Reads the arguments left to right, in wire order, then checks the end of the message.
  explicit CallArgs(Message& m) {
    try {
      wire::Reader r = m.reader();
      std::apply([&](auto&... v) { ((v = wire::get<std::decay_t<decltype(v)>>(r), ++decoded_), ...); }, values_);
      r.end();
    } catch (...) {
      giveBackAll();
      throw;
    }
    m.release();
  }
  ~CallArgs() { giveBackAll(); }
  CallArgs(const CallArgs&) = delete;
  CallArgs& operator=(const CallArgs&) = delete;

  // From here on the operation owns the references.
  std::tuple<A...> take() {
    decoded_ = 0;
    return std::move(values_);
  }

 private:
  void giveBackAll() noexcept {
    size_t i = 0;
    std::apply([&](const auto&... v) { ((i++ < decoded_ ? giveBack(v) : void()), ...); }, values_);
    decoded_ = 0;
  }
  std::tuple<A...> values_;
  size_t decoded_ = 0;
};

template <Fn F>
using ArgsOf = CallArgs<typename FnInfo<F>::Args>;

template <class R>
wire::Bytes encodeOutcome(Outcome<R>& out) {
  if (!out.ok()) return wire::errorEnvelope(out.error());
  if constexpr (std::is_void_v<R>) {
    return wire::okEnvelope();
  } else {
    return wire::okEnvelope(out.value());
  }
}

template <Fn F>
struct Caller;
#define PLUMO_CALLER(num, name, ...)                                    \
  template <>                                                           \
  struct Caller<Fn::name> {                                             \
    static auto call(typename FnInfo<Fn::name>::Args&& args) {          \
      return std::apply([](auto&&... a) { return ops::name(std::move(a)...); }, std::move(args)); \
    }                                                                   \
  };
PLUMO_BRIDGE_TABLE(PLUMO_CALLER)
#undef PLUMO_CALLER

// Runs f; any unexpected failure becomes a status-3 envelope.
template <class Body>
wire::Bytes guarded(Body&& body) noexcept {
  try {
    try {
      return body();
    } catch (const wire::WireError& e) {
      return wire::failureEnvelope(e.what());
    } catch (const Panic& e) {
      return wire::failureEnvelope(failureText(e.what()));
    } catch (const std::exception& e) {
      captureBacktrace();
      return wire::failureEnvelope(failureText(e.what()));
    } catch (...) {
      captureBacktrace();
      return wire::failureEnvelope(failureText(""));
    }
  } catch (...) {
    return wire::Bytes{static_cast<uint8_t>(wire::Status::failure), 0, 0, 0, 0};
  }
}

// Google sign-in waits minutes for the browser's redirect and for the app's callback.
template <Fn F>
constexpr bool kWaitsForAPerson = F == Fn::auth_google;

// Async calls that block on a network reply; the proof-of-work search alone stays on the runtime.
constexpr std::optional<NetworkWait> networkWaitOf(Fn f) {
  switch (f) {
    case Fn::auth_anon:
    case Fn::auth_fetch_challenge:
    case Fn::auth_google_fresh_id_token:
      return NetworkWait::signIn;
    case Fn::ruvo_build_curriculum:
    case Fn::ruvo_refine_curriculum:
      return NetworkWait::curriculum;
    case Fn::models_fetch_file:
    case Fn::models_fetch_math_file:
      return NetworkWait::download;
    default:
      return std::nullopt;
  }
}

template <Fn F>
void primaryStep(int64_t port, uint8_t* data, int32_t capacity, int32_t length) {
  try {
    Message m(data, capacity, length);
    auto& handler = BridgeHandler::instance();
    wire::Bytes failure;
    try {
      // Shared so the task stays copyable; the last copy gives back what no operation took.
      auto task = [port, args = std::make_shared<ArgsOf<F>>(m)] {
        postBytes(port, guarded([&] {
                    auto out = Caller<F>::call(args->take());
                    return encodeOutcome(out);
                  }));
      };
      if constexpr (FnInfo<F>::mode == Mode::Pooled) {
        handler.pool().submit(std::move(task));
      } else if constexpr (kWaitsForAPerson<F>) {
        handler.runtime().spawnWaiting(std::move(task));
      } else if constexpr (constexpr auto wait = networkWaitOf(F); wait.has_value()) {
        handler.lane(*wait).submit(std::move(task));
      } else {
        handler.runtime().spawn(std::move(task));
      }
      return;
    } catch (...) {
      failure = guarded([]() -> wire::Bytes { throw; });
    }
    postBytes(port, std::move(failure));
  } catch (...) {
    // Posting the failure itself failed: the entry point still returns normally.
  }
}

template <Fn F>
wire::Bytes syncStep(uint8_t* data, int32_t capacity, int32_t length) {
  BridgeHandler::instance();
  Message m(data, capacity, length);
  return guarded([&] {
    ArgsOf<F> args(m);
    auto out = Caller<F>::call(args.take());
    return encodeOutcome(out);
  });
}

using PrimaryStep = void (*)(int64_t, uint8_t*, int32_t, int32_t);
using SyncStep = wire::Bytes (*)(uint8_t*, int32_t, int32_t);

constexpr auto kPrimarySteps = [] {
  std::array<PrimaryStep, kMaxNumber + 1> steps{};
#define PLUMO_PRIMARY(num, name, mode, ...) \
  if constexpr (Mode::mode != Mode::Sync) steps[num] = &primaryStep<Fn::name>;
  PLUMO_BRIDGE_TABLE(PLUMO_PRIMARY)
#undef PLUMO_PRIMARY
  return steps;
}();

constexpr auto kSyncSteps = [] {
  std::array<SyncStep, kMaxNumber + 1> steps{};
#define PLUMO_SYNC(num, name, mode, ...) \
  if constexpr (Mode::mode == Mode::Sync) steps[num] = &syncStep<Fn::name>;
  PLUMO_BRIDGE_TABLE(PLUMO_SYNC)
#undef PLUMO_SYNC
  return steps;
}();

std::string unreachableText(int32_t fn, const char* entry) {
  return "internal error: entered unreachable code: function " + std::to_string(fn) + " on the " + entry + " entry";
}

SyncResult toSyncResult(const wire::Bytes& env) {
  auto* p = static_cast<uint8_t*>(std::malloc(env.size()));
  if (p == nullptr) return SyncResult{nullptr, 0};
  std::memcpy(p, env.data(), env.size());
  return SyncResult{p, static_cast<int32_t>(env.size())};
}

// "storage_save_stroke" -> "storage".
std::string moduleOf(std::string_view name) { return std::string(name.substr(0, name.find('_'))); }

}  // namespace

// Default for every function whose module is not linked in: a clear error naming the module.
#define PLUMO_OP_TYPE(d, pair) , PLUMO_PP_PAIR_TYPE pair
#define PLUMO_OP_DEFAULT(num, name, mode, R, fall, ...)                                                     \
  __attribute__((weak)) Outcome<R> ops::name(PLUMO_PP_TAIL(~PLUMO_PP_FOR_EACH(PLUMO_OP_TYPE, ~, __VA_ARGS__))) { \
    return fail(moduleOf(#name) + ": not built yet");                                                      \
  }
PLUMO_BRIDGE_TABLE(PLUMO_OP_DEFAULT)
#undef PLUMO_OP_DEFAULT

}  // namespace plumo::bridge

using namespace plumo::bridge;

extern "C" {

void bridge_dispatcher_primary(int32_t fn, int64_t port, uint8_t* msg, int32_t capacity, int32_t length) {
  if (fn >= 0 && fn <= kMaxNumber && kPrimarySteps[fn] != nullptr) {
    kPrimarySteps[fn](port, msg, capacity, length);
    return;
  }
  Message m(msg, capacity, length);
  std::string text = unreachableText(fn, "primary");
  warn("[bridge] " + text);
  try {
    postBytes(port, plumo::wire::failureEnvelope(text));
  } catch (...) {
  }
}

SyncResult bridge_dispatcher_sync(int32_t fn, uint8_t* msg, int32_t capacity, int32_t length) {
  if (fn >= 0 && fn <= kMaxNumber && kSyncSteps[fn] != nullptr) return toSyncResult(kSyncSteps[fn](msg, capacity, length));
  Message m(msg, capacity, length);
  std::string text = unreachableText(fn, "sync");
  warn("[bridge] " + text);
  return toSyncResult(plumo::wire::failureEnvelope(text));
}

int32_t bridge_content_hash(void) { return kContentHash; }

uint8_t* bridge_buffer_new(int32_t length) {
  if (length <= 0) return nullptr;
  return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(length), 1));
}

uint8_t* bridge_buffer_resize(uint8_t* buf, int32_t old_length, int32_t new_length) {
  if (new_length <= 0) {
    if (buf != nullptr && old_length != 0) std::free(buf);
    return nullptr;
  }
  if (old_length <= 0) buf = nullptr;
  auto* p = static_cast<uint8_t*>(std::realloc(buf, static_cast<size_t>(new_length)));
  if (p != nullptr && new_length > old_length) {
    size_t keep = old_length > 0 ? static_cast<size_t>(old_length) : 0;
    std::memset(p + keep, 0, static_cast<size_t>(new_length) - keep);
  }
  return p;
}

void bridge_buffer_free(uint8_t* buf, int32_t length) {
  if (length != 0) std::free(buf);
}

void bridge_free_sync_result(SyncResult result) {
  if (result.len != 0) std::free(result.ptr);
}

void bridge_store_post_function(PlumoPostFn post) { storePostFunction(post); }

intptr_t bridge_init_runtime_api(const PlumoRuntimeApi* api) { return installRuntimeApi(api) ? 0 : -1; }

}  // extern "C"
