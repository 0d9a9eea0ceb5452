// The label a device registers with on the sync service: the app's origin label and a tag of
// four lower-case hex digits drawn once per data directory (preference "device_tag"), so the
// device list and the approving screen tell this device's entries apart. Notebook records keep
// the plain origin label.
#pragma once

#include <string>

#include "app/platform/preferences.h"

namespace plumo::app {

inline constexpr const char* kDeviceTagKey = "device_tag";

// "plumo on Linux" -> "plumo on Linux (3fa0)".
std::string taggedDeviceLabel(Preferences& prefs, const std::string& label);

}  // namespace plumo::app
