// The microphone recorder: input devices and a stream of 16-bit PCM chunks (16 kHz mono), with no
// gain, echo or noise processing. The GStreamer one captures from PLUMO_MIC_SOURCE (a pipeline
// fragment, default "pulsesrc"); chunks of about 100 ms arrive on the main context.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"

namespace plumo::app {

// id: the sound server's source name; label: its display name.
struct InputDevice {
  std::string id;
  std::string label;
  bool operator==(const InputDevice&) const = default;
};

struct RecordConfig {
  int sampleRate = 16000;
  int channels = 1;
  int bitRate = 128000;
  std::optional<InputDevice> device;  // none: the platform chooses
  bool autoGain = false;
  bool echoCancel = false;
  bool noiseSuppress = false;
};

struct StreamHandlers {
  std::function<void(std::vector<uint8_t>)> onChunk;
  std::function<void(std::string)> onError;
  std::function<void()> onDone;
};

class MicRecorder {
 public:
  virtual ~MicRecorder() = default;
  virtual async::Task<bool> hasPermission() = 0;
  virtual async::Task<std::vector<InputDevice>> listInputDevices() = 0;
  // Throws when the stream cannot start. Handlers run on the main context until stop().
  virtual async::Task<void> startStream(RecordConfig config, StreamHandlers handlers) = 0;
  virtual async::Task<void> stop() = 0;
};

// The GStreamer recorder.
std::unique_ptr<MicRecorder> makeMicRecorder();

// The pipeline it runs for a source fragment and an optional device id (quoted for the parser).
std::string micPipeline(const std::string& source, const std::optional<std::string>& deviceId);

}  // namespace plumo::app
