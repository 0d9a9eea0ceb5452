/*
 * Appends a persistent random tag to a device label, drawing and storing a new one when the
 * preference is missing or malformed.
 */
#include "app/sync/device_label.h"

#include <cstdio>
#include <random>

namespace plumo::app {
namespace {

bool isTag(const std::string& s) {
  if (s.size() != 4) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string taggedDeviceLabel(Preferences& prefs, const std::string& label) {
  std::optional<std::string> tag = prefs.getString(kDeviceTagKey);
  if (!tag || !isTag(*tag)) {
    std::random_device random;
    char buf[5];
    // The mask and the zero padding give exactly four digits, so 0x3f becomes "003f"; the fifth
    // byte of buf holds the terminator.
    std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(random() & 0xFFFF));
    tag = buf;
    prefs.setString(kDeviceTagKey, *tag);
  }
  return label + " (" + *tag + ")";
}

}  // namespace plumo::app
