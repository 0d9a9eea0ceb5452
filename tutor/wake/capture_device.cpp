/*
 * Picks the input to record from by comparing the system default's name with the ids the recorder
 * lists, and words each outcome as a note that the caller can log.
 */
#include "tutor/wake/capture_device.h"

namespace plumo::tutor {

bool isMonitorSource(const std::string& name) {
  static const std::string suffix = ".monitor";
  // The length test comes first because the subtraction would wrap around for a name shorter than
  // the suffix.
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

CaptureSelection pickCaptureDevice(const std::optional<std::string>& defaultName,
                                   const std::vector<app::InputDevice>& devices) {
  if (devices.empty()) return {std::nullopt, "no input devices listed — leaving the choice to the platform"};
  if (!defaultName || defaultName->empty()) {
    return {std::nullopt, "default input unknown — leaving the choice to the platform (" +
                              std::to_string(devices.size()) + " input(s) available)"};
  }
  const std::string& name = *defaultName;
  auto described = [](const app::InputDevice& d) { return "\"" + d.label + "\" (" + d.id + ")"; };
  // Tested before the search by id, so a default that is a monitor is not pinned even when the
  // recorder lists it.
  if (isMonitorSource(name)) {
    return {devices.front(), "default input \"" + name + "\" is a monitor of an output — recording " +
                                 described(devices.front()) + " instead"};
  }
  for (const auto& d : devices) {
    if (d.id == name) return {d, "pinned to the system default " + described(d)};
  }
  return {devices.front(), "default input \"" + name + "\" is not one the recorder can open — recording " +
                               described(devices.front()) + " instead"};
}

}  // namespace plumo::tutor
