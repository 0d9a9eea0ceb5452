// What the state hub asks of the tutor's audio (playback queue, microphone, turn closing). The hub
// holds one through this interface so it knows the audio only by its operations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/async/task.h"

namespace plumo::tutor {

class TutorAudio {
 public:
  virtual ~TutorAudio() = default;
  virtual void enqueueTts(std::vector<uint8_t> wav) = 0;
  virtual void enqueueWbAudio(std::vector<uint8_t> oggOpus, std::string line) = 0;
  virtual async::Task<void> startMic() = 0;
  virtual void stopMic() = 0;
  virtual void stopPlayback() = 0;
  virtual void applyServerClosing(int remainingMs) = 0;
  virtual void clearServerClosing() = 0;
  virtual void extendTurn() = 0;
};

}  // namespace plumo::tutor
