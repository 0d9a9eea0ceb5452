// Which microphone input to open: the sound server's default source when the recorder offers it,
// never a monitor of an output. Shared by the wake-word listener and the tutor microphone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/platform/mic_recorder.h"

namespace plumo::tutor {

struct CaptureSelection {
  std::optional<app::InputDevice> device;  // none: the recorder and platform choose
  std::string note;                        // one line that explains the choice
};

bool isMonitorSource(const std::string& name);

// Pure; never fails.
CaptureSelection pickCaptureDevice(const std::optional<std::string>& defaultName,
                                   const std::vector<app::InputDevice>& devices);

}  // namespace plumo::tutor
