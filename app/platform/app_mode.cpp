/*
 * Stores the app mode as a word under one preference key, and derives a default from a screen size
 * without touching the store.
 */
#include "app/platform/app_mode.h"

#include <algorithm>
#include <cmath>

#include "app/platform/preferences.h"

namespace plumo::app {
namespace {
constexpr const char* kKey = "app_mode";
}

std::optional<AppMode> loadAppMode() {
  std::optional<std::string> stored = Preferences::instance().getString(kKey);
  // An absent value equals neither word, so missing and unknown text both fall through to none.
  if (stored == "chat") return AppMode::chat;
  if (stored == "app") return AppMode::app;
  return std::nullopt;
}

void saveAppMode(AppMode mode) { Preferences::instance().setString(kKey, mode == AppMode::chat ? "chat" : "app"); }

AppMode defaultModeFor(LogicalSize screen) {
  bool defined = std::isfinite(screen.width) && std::isfinite(screen.height) && screen.width > 0 && screen.height > 0;
  if (!defined) return AppMode::app;
  // 599 x 900 gives chat, 600 x 900 gives app.
  return std::min(screen.width, screen.height) < 600 ? AppMode::chat : AppMode::app;
}

}  // namespace plumo::app
