/*
 * Settles on one identifier per process and keeps it in a static that ensure, current and
 * resetForTests share. A value not yet stored is written to the preferences, so later runs find it
 * again even if the hardware address changes.
 */
#include "app/platform/device_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "app/log/log.h"

namespace plumo::app {
namespace {

std::optional<std::string>& cached() {
  static std::optional<std::string> id;
  return id;
}

std::optional<std::string> fromMac(const DeviceId::MacSource& mac) {
  if (!mac) return std::nullopt;
  try {
    auto m = mac();
    // An empty answer, none and an exception all end the same way, and ensure falls back to random
    // bytes.
    if (m && !m->empty()) return m;
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

std::string DeviceId::randomId() {
  unsigned char bytes[8];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      // A signal interrupted the call before it delivered bytes, so it is simply repeated.
      if (errno == EINTR) continue;
      throw std::runtime_error("no secure random source");
    }
    got += static_cast<size_t>(n);
  }
  // Room for 16 digits and a terminator; each snprintf writes its own terminator, which the next
  // pair overwrites.
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
  return std::string(hex, 16);
}

std::string DeviceId::ensure(Preferences& prefs, const MacSource& mac) {
  if (!cached()) {
    auto stored = prefs.getString("device_id");
    std::string id;
    if (stored && !stored->empty()) {
      id = *stored;
    } else {
      auto m = fromMac(mac);
      id = m ? *m : randomId();
      prefs.setString("device_id", id);
    }
    cached() = id;
  }
  // Runs on every call, also when the id was already cached.
  Log::setContext({{"dev", *cached()}, {"plat", platform}});
  return *cached();
}

std::optional<std::string> DeviceId::current() { return cached(); }

void DeviceId::resetForTests() { cached().reset(); }

}  // namespace plumo::app
