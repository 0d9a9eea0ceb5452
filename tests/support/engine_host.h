// Test host for the real engine: dlopens Corvisk.so by file name, hands over a post function that
// collects envelopes per port, runs init_app, and offers sync and primary calls with raw bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/bridge/plumo_bridge_abi.h"
#include "engine/bridge/table.h"
#include "engine/bridge/wire.h"

namespace plumo::test {

using wire::Bytes;

class EngineHost {
 public:
  // One engine per test process (the engine's state is process-wide, as in the app).
  static EngineHost& instance();

  void* symbol(const char* name) const;

  // Copies `args` into an engine buffer (capacity may exceed the length) and calls the entry.
  Bytes callSync(int32_t fn, const Bytes& args, int32_t spare = 0);
  int64_t callPrimary(int32_t fn, const Bytes& args, int32_t spare = 0);
  // Waits for the next envelope posted to `port`.
  std::optional<Bytes> wait(int64_t port, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Primary call and wait; fails the test on a time-out.
  Bytes call(int32_t fn, const Bytes& args);

  template <bridge::Fn F, class... A>
  Bytes call(const A&... a) {
    Bytes args = encode(a...);
    return bridge::FnInfo<F>::mode == bridge::Mode::Sync ? callSync(static_cast<int32_t>(F), args)
                                                         : call(static_cast<int32_t>(F), args);
  }

  template <class... A>
  static Bytes encode(const A&... a) {
    wire::Writer w;
    (wire::put(w, a), ...);
    return w.take();
  }

  int64_t newPort();

 private:
  EngineHost();
  void* handle_ = nullptr;
};

// Envelope helpers for assertions.
uint8_t statusOf(const Bytes& envelope);
std::string textOf(const Bytes& envelope);  // the text after the status byte (error or failure)

template <class T>
T valueOf(const Bytes& envelope) {
  wire::Reader r(envelope.data() + 1, envelope.size() - 1);
  T v = wire::get<T>(r);
  r.end();
  return v;
}

}  // namespace plumo::test
