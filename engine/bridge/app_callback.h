// App callbacks: an app function the engine holds as a token and calls back through the app's
// callback port, waiting for the output the app delivers with bridge_deliver_callback_output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/bridge/records.h"

namespace plumo::bridge {

struct AppObjectRecord;

// The engine's reference to an app callback; releasing the last one releases the app reference
// (at once on the app thread that made it, else through a release message to the app).
class AppCallbackRef {
 public:
  // Takes over the reference that bridge_wrap_app_object created. Panics on a null token.
  explicit AppCallbackRef(AppCallback token);
  ~AppCallbackRef();
  AppCallbackRef(const AppCallbackRef&) = delete;
  AppCallbackRef& operator=(const AppCallbackRef&) = delete;

  // Calls the app function with one text argument and waits for its output. A failure of the
  // app's function, a bad output or a message that cannot be posted is a Panic.
  void invoke(const std::string& text);

 private:
  AppObjectRecord* record_;
};

}  // namespace plumo::bridge
