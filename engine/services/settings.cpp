/*
 * Looks up environment variables, giving the caller's fallback for unusable values.
 */
#include "engine/services/settings.h"

#include <cstdlib>

namespace plumo::services {

std::string setting(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

long settingSeconds(const char* name, long fallback) {
  std::string v = setting(name, "");
  if (v.empty()) return fallback;
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  // The whole text must be a positive number: "30s" stops at "s" and falls back.
  return end != nullptr && *end == '\0' && n > 0 ? n : fallback;
}

}  // namespace plumo::services
