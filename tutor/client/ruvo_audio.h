// RuvoAudio: the tutor's sound path. Plays speech and whiteboard narration clips one after another
// (140 ms apart, never overlapping) and streams the microphone to the tutor as 16 kHz mono PCM16
// chunks, ending the turn by itself after a stretch of silence. One instance, owned by the state.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/audio_player.h"
#include "app/platform/mic_recorder.h"
#include "tutor/client/turn_closing.h"
#include "base/async/liveness.h"
#include "base/async/scheduler.h"
#include "base/async/task.h"
#include "tutor/wake/wake_word.h"

namespace plumo::tutor {

// What the audio needs from outside; tests put fakes in.
struct RuvoAudioDeps {
  std::function<std::unique_ptr<app::AudioPlayer>()> makePlayer;
  std::function<std::unique_ptr<app::MicRecorder>()> makeRecorder;
  std::function<std::optional<std::string>()> defaultSourceName;  // pulseDefaultSourceName
  // Bridge function 58.
  std::function<void(const std::vector<uint8_t>&)> sendChunk;
};
RuvoAudioDeps defaultRuvoAudioDeps();

// Root mean square of little-endian PCM16 samples over 32768; 0 without a whole sample.
double pcmRms(const std::vector<uint8_t>& bytes);

class RuvoAudio {
 public:
  explicit RuvoAudio(async::Scheduler& scheduler = async::appScheduler(), RuvoAudioDeps deps = defaultRuvoAudioDeps());
  RuvoAudio(const RuvoAudio&) = delete;
  RuvoAudio& operator=(const RuvoAudio&) = delete;

  void init();
  bool ready() const { return ready_; }
  void enqueueTts(std::vector<uint8_t> wav);
  void enqueueWbAudio(std::vector<uint8_t> oggOpus, std::string line = "");
  void stopPlayback();
  bool playing() const { return ready_ && (pumping_ || !queue_.empty()); }
  async::Task<void> startMic();
  async::Task<void> stopMic();
  void extendTurn();
  void applyServerClosing(int ms);
  void clearServerClosing();
  static int64_t drainFor(int64_t lengthMs, int64_t heldMs);
  bool micStreaming() const { return micSession_ != 0; }
  int chunkCount() const { return chunkCount_; }
  // One recorder chunk: counted, forwarded, and checked against the silence backstop.
  void onPcmChunk(const std::vector<uint8_t>& chunk);

  Observable<TurnClosing> closing;
  std::function<void()> onTtsStart, onTtsEnd, onClipStart, onClipEnd;
  std::function<void(const std::string&)> onLine;
  std::function<void()> onPromptSpeechStopped, onDrained, onMicAutoStop, onMicHeardNothing;

 private:
  struct Job {
    std::vector<uint8_t> bytes;
    bool isTts = false;
    std::string line;
  };
  void enqueue(Job job);
  async::Task<void> pump();
  async::Task<void> playJob(Job job);
  async::Task<std::optional<app::InputDevice>> captureDevice();
  void resetTurnEndpoint();
  void call(const std::function<void()>& f) {
    if (f) f();
  }

  async::Scheduler& scheduler_;
  RuvoAudioDeps deps_;
  async::Liveness life_;
  std::unique_ptr<app::AudioPlayer> player_;
  bool ready_ = false;
  bool droppedLogged_ = false;
  std::deque<Job> queue_;
  bool pumping_ = false;
  std::optional<app::AudioPlayer::Handle> currentHandle_;
  std::unique_ptr<app::MicRecorder> recorder_;
  // The running chunk subscription (0: none); a start or stop moves `micWanted_`.
  uint64_t micSession_ = 0;
  uint64_t micWanted_ = 0;
  uint64_t nextSession_ = 1;
  int64_t silentSamples_ = 0;
  int endpointMs_ = 3500;
  bool extended_ = false;
  int chunkCount_ = 0;
  double peakRms_ = 0;
};

}  // namespace plumo::tutor
