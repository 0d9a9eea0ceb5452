// The one app callback that crosses the bridge (the sign-in URL opener): wrapping it into an
// engine-held handle, the app runtime's handle table the engine uses to hold it, and the
// callback port on which the engine asks for it to be run or dropped.
// Messages (wire-encoded): invoke = i32 1, i64 handle, i32 call id, text; release = i32 0, i64 box.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/async/task.h"
#include "engine/bridge/plumo_bridge_abi.h"

namespace plumo::app {

class EngineLibrary;
class EngineMessage;

// Takes the consent page's address; completes once the page has been asked to open.
using UrlOpener = std::function<async::Task<void>(std::string)>;

class CallbackPort {
 public:
  explicit CallbackPort(EngineLibrary& lib) : lib_(lib) {}
  ~CallbackPort();
  CallbackPort(const CallbackPort&) = delete;
  CallbackPort& operator=(const CallbackPort&) = delete;

  // The handle written as the callback argument; opens the port on first use.
  uint64_t wrap(UrlOpener opener);
  int64_t port();

  // Runs on the main context for every message the engine posts to the port.
  void handle(const EngineMessage& m);

  // The app runtime's table for bridge_init_runtime_api (post function and handle functions).
  static const PlumoRuntimeApi& runtimeApi();
  // Records the calling thread as the app's UI thread (the one that holds the handles).
  static void markUiThread();

 private:
  EngineLibrary& lib_;
  int64_t port_ = 0;
};

}  // namespace plumo::app
