// The stable device id that tags log records: stored, else the machine's hardware address (from
// the engine), else 8 random bytes as hex. Resolved once per process.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/platform/preferences.h"

namespace plumo::app {

class DeviceId {
 public:
  using MacSource = std::function<std::optional<std::string>()>;
  // Resolves once, caches, sets the log context {"dev": id, "plat": "linux"} and returns the id.
  static std::string ensure(Preferences& prefs, const MacSource& mac);
  static std::string randomId();
  // The id resolved by ensure(), none before it has run.
  static std::optional<std::string> current();
  // The platform name sent with log records and backend requests.
  static constexpr const char* platform = "linux";
  static void resetForTests();
};

}  // namespace plumo::app
