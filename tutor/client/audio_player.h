// The audio playback engine the tutor audio plays through: clips loaded from bytes under a name,
// their length, play, a handle's validity, stop and dispose. The GStreamer one decodes WAV and Ogg
// Opus (appsrc ! decodebin ! autoaudiosink).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/async/scheduler.h"
#include "base/async/task.h"

namespace plumo::tutor {

class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  virtual async::Task<void> init() = 0;
  // Throws when the bytes are no clip it can decode.
  virtual async::Task<int> load(std::string name, std::vector<uint8_t> bytes) = 0;
  virtual async::Millis length(int clip) = 0;
  virtual int play(int clip) = 0;
  virtual bool isValid(int handle) = 0;
  virtual void stop(int handle) = 0;
  virtual void dispose(int clip) = 0;
};

std::unique_ptr<AudioPlayer> makeGstAudioPlayer();

}  // namespace plumo::tutor
