// Functions of the engine as a whole: the greeting and the initialiser the app runs first.
#include <atomic>

#include "engine/bridge/failure.h"
#include "engine/bridge/handler.h"
#include "engine/bridge/ops.h"

namespace plumo::bridge {

namespace {
std::atomic<LogLevel> maxLevel{LogLevel::trace};
}

LogLevel maxLogLevel() { return maxLevel.load(); }

Outcome<Text> ops::greet(Text name) { return "Hello, " + name + "!"; }

Outcome<void> ops::init_app() {
  enableFailureHook();
  maxLevel.store(LogLevel::info);
  return {};
}

}  // namespace plumo::bridge
