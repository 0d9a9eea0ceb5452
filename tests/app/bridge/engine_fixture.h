// Shared set-up for the bridge tests: the process's EngineLib bound to the Corvisk.so of this
// build, plus helpers that intercept engine exports while still calling the real ones.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/bridge/engine_lib.h"
#include "engine/bridge/wire.h"

namespace plumo::app::test {

using wire::Bytes;

// Directory of the Corvisk.so built with these tests.
std::string engineDir();
// EngineLib::instance(), initialised once for the whole test binary.
EngineLib& engine();

// Replaces one engine export for the scope of a test; the real one stays reachable.
class Intercept {
 public:
  Intercept(const char* name, void* shim) : name_(name), real_(engine().library().symbol(name)) {
    engine().library().replaceSymbol(name, shim);
  }
  ~Intercept() { engine().library().replaceSymbol(name_, real_); }
  template <class F>
  F real() const {
    return reinterpret_cast<F>(real_);
  }

 private:
  const char* name_;
  void* real_;
};


template <class... A>
Bytes wireBytes(const A&... a) {
  wire::Writer w;
  (wire::put(w, a), ...);
  return w.take();
}
std::string hex(const Bytes& b);
Bytes unhex(const std::string& s);

// Messages the engine posts are held here, by port, instead of going to the main context.
class HeldDeliveries {
 public:
  HeldDeliveries();
  ~HeldDeliveries();
  void waitFor(size_t n);
  std::map<int64_t, std::function<void()>> take();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<int64_t, std::function<void()>> held_;
};

}  // namespace plumo::app::test
