/*
 * Lets the engine call an app function that opens a URL. wrap() boxes the function and ties its
 * handle to a standing port; messages posted there reach handle(), which either runs the function
 * or releases the handle. Each run ends by sending a status back under its call id. The runtime
 * table gives the engine the functions it needs to post messages, manage the boxes and recognise
 * the UI thread.
 */
#include "app/bridge/callback_port.h"

#include <atomic>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "app/bridge/arg_buffer.h"
#include "app/bridge/engine_library.h"
#include "app/bridge/envelope.h"
#include "app/bridge/errors.h"
#include "app/bridge/reply_ports.h"

namespace plumo::app {
namespace {

struct CallbackWrapper {
  UrlOpener opener;
};
using Ref = std::shared_ptr<CallbackWrapper>;  // the app object behind every handle is a Ref box

// The default id matches no running thread, so currentThread() answers 0 everywhere until
// markUiThread() has run.
std::atomic<std::thread::id> uiThread{};

// Copies the shared pointer into a new box; the caller keeps its own.
void* handleNew(void* appObject) { return new Ref(*static_cast<Ref*>(appObject)); }
// Hands out a reference of its own, so the object outlives the engine dropping the handle.
void* handleGet(void* persistent) { return new Ref(*static_cast<Ref*>(persistent)); }
void handleDelete(void* persistent) { delete static_cast<Ref*>(persistent); }
uint64_t currentThread() { return std::this_thread::get_id() == uiThread.load() ? 1 : 0; }

// The engine's operation waits for this: status 0, or 1 and the failure's text.
void deliverOutput(EngineLibrary& lib, int32_t callId, const std::optional<std::string>& failure) {
  // Nothing may escape from here: the callers are a coroutine whose task is discarded and a catch
  // block.
  try {
    ArgBuffer out(lib);
    encode(out, static_cast<uint8_t>(failure ? 1 : 0));
    if (failure) encode(out, *failure);
    auto h = out.handOver();
    lib.deliverCallbackOutput(callId, h.data, h.capacity, h.length);
  } catch (const std::exception& e) {
    std::cerr << "[bridge] callback output could not be delivered: " << e.what() << "\n";
  }
}

// The wrapper and url are taken by value so the coroutine keeps them alive while suspended, even
// if the handle is released meanwhile. lib is a reference and must outlive the call.
async::Task<void> runCallback(EngineLibrary& lib, Ref wrapper, int32_t callId, std::string url) {
  std::optional<std::string> failure;
  try {
    co_await wrapper->opener(url);
  } catch (const std::exception& e) {
    failure = std::string(e.what()) + "\n\n" + currentStackTrace();
  } catch (...) {
    failure = "unknown error\n\n" + currentStackTrace();
  }
  deliverOutput(lib, callId, failure);
}

}  // namespace

CallbackPort::~CallbackPort() {
  if (port_ != 0) Ports::instance().close(port_);
}

const PlumoRuntimeApi& CallbackPort::runtimeApi() {
  // Static, so the table and the entries it points to stay valid after this returns.
  static const PlumoRuntimeEntry entries[] = {
      {PLUMO_RUNTIME_POST, reinterpret_cast<void*>(&Ports::post)},
      {PLUMO_RUNTIME_HANDLE_NEW, reinterpret_cast<void*>(&handleNew)},
      {PLUMO_RUNTIME_HANDLE_GET, reinterpret_cast<void*>(&handleGet)},
      {PLUMO_RUNTIME_HANDLE_DELETE, reinterpret_cast<void*>(&handleDelete)},
      {PLUMO_RUNTIME_CURRENT_THREAD, reinterpret_cast<void*>(&currentThread)},
  };
  static const PlumoRuntimeApi api{PLUMO_RUNTIME_API_MAJOR, 0, static_cast<int32_t>(std::size(entries)), entries};
  return api;
}

void CallbackPort::markUiThread() { uiThread.store(std::this_thread::get_id()); }

int64_t CallbackPort::port() {
  // Opened on first use. The handler captures this object, which is why the destructor closes the
  // port.
  if (port_ == 0) port_ = Ports::instance().openStandingPort([this](const EngineMessage& m) { handle(m); });
  return port_;
}

uint64_t CallbackPort::wrap(UrlOpener opener) {
  Ref object = std::make_shared<CallbackWrapper>(CallbackWrapper{std::move(opener)});
  // The address is that of a local, so only a copy of the box, as handleNew makes, can outlast
  // this call.
  uintptr_t token = lib_.wrapAppObject(&object, port());
  return static_cast<uint64_t>(token);
}

void CallbackPort::handle(const EngineMessage& m) {
  try {
    wire::Reader r(m.data(), m.size());
    if (m.size() < 4) throw BridgeStateError("Pattern matching error");
    int32_t kind = r.scalar<int32_t>();
    if (kind == PLUMO_CALLBACK_INVOKE) {
      // Kind, token and call id take 16 bytes. A shorter message has no usable call id, so its
      // failure is only logged.
      if (m.size() < 4 + 8 + 4) throw BridgeStateError("Pattern matching error");
      auto token = static_cast<uintptr_t>(r.scalar<int64_t>());
      int32_t callId = r.scalar<int32_t>();
      // From here the engine's operation waits for an answer, so a failure is answered too.
      try {
        // Takes ownership of the box handleGet allocated; runCallback receives its own copy of the
        // pointer before this one is freed.
        std::unique_ptr<Ref> ref(static_cast<Ref*>(lib_.unwrapAppObject(token)));
        std::string url = wire::get<std::string>(r);
        if (!ref || !*ref) throw BridgeStateError("callback invoked through a handle that holds no callback");
        (void)runCallback(lib_, *ref, callId, std::move(url));
      } catch (const std::exception& e) {
        std::cerr << "[bridge] callback port: " << e.what() << "\n";
        deliverOutput(lib_, callId, std::string(e.what()) + "\n\n" + currentStackTrace());
      }
    } else if (kind == PLUMO_CALLBACK_RELEASE) {
      if (m.size() < 4 + 8) throw BridgeStateError("Pattern matching error");
      lib_.releaseAppObject(static_cast<uintptr_t>(r.scalar<int64_t>()));
    } else {
      throw BridgeError("Unsupported message: " + hexBytes(m.data(), m.size()));
    }
  } catch (const std::exception& e) {
    std::cerr << "[bridge] callback port: " << e.what() << "\n";
  }
}

}  // namespace plumo::app
