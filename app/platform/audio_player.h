// The audio playback engine: clips loaded from bytes in memory (WAV or Ogg Opus) under a name,
// their length, play with a handle, whether a handle still plays, stop, dispose. The GStreamer one
// plays each clip through `appsrc ! decodebin ! audioconvert ! audioresample ! autoaudiosink`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plumo::app {

class AudioPlayer {
 public:
  using ClipId = uint64_t;
  using Handle = uint64_t;
  virtual ~AudioPlayer() = default;
  // Throws when the engine cannot start.
  virtual void init() = 0;
  // Throws when the bytes are neither WAV nor Ogg, or the engine is not initialised.
  virtual ClipId load(const std::string& name, std::vector<uint8_t> bytes) = 0;
  // Whole milliseconds; 0 when unknown.
  virtual int64_t lengthMs(ClipId clip) = 0;
  virtual Handle play(ClipId clip) = 0;
  virtual bool isValid(Handle handle) = 0;
  virtual void stop(Handle handle) = 0;
  virtual void dispose(ClipId clip) = 0;
};

std::unique_ptr<AudioPlayer> makeAudioPlayer();

// GStreamer's init, once per process and from any thread; the player's init runs it too, so an
// earlier call on a worker only takes that wait (a plugin rescan included) off the caller's path.
void initAudioFramework();

// The length of a clip from its container: a PCM WAV's data size over its byte rate, or an Ogg
// Opus stream's last granule position less the pre-skip, at 48 kHz. 0 when it cannot tell.
int64_t clipLengthMs(const std::vector<uint8_t>& bytes);

}  // namespace plumo::app
