// RuvoAudio: the tutor's sound path. Playback plays speech and narration clips one after another
// (140 ms apart, each followed by its drain wait) and reports their starts and ends; the
// microphone forwards 16 kHz mono PCM16 chunks unchanged to the tutor stream and ends the turn
// after 3500 ms of silence (7000 ms once extended). One microphone stream at a time: a start while
// one is open or opening does nothing, and a stop during an opening closes the late stream.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/mic_recorder.h"
#include "base/async/liveness.h"
#include "base/async/scheduler.h"
#include "tutor/client/audio_player.h"
#include "tutor/client/tutor_audio.h"

namespace plumo::tutor {

struct TurnClosing {
  bool active = false;
  int remainingMs = 0;
  bool extended = false;
  bool operator==(const TurnClosing&) const = default;
};

struct CaptureChoice {
  std::optional<app::InputDevice> device;
  std::string note;
};

// What the microphone side is made with (the platform's recorder and the device choice).
struct MicDeps {
  std::function<std::unique_ptr<app::MicRecorder>()> makeRecorder;
  std::function<std::optional<std::string>()> defaultSourceName;
  std::function<CaptureChoice(const std::optional<std::string>&, const std::vector<app::InputDevice>&)> pickDevice;
  // Bridge function 58 unless a test stands in.
  std::function<void(const std::vector<uint8_t>&)> sendChunk;
};

class RuvoAudio : public TutorAudio {
 public:
  RuvoAudio(std::unique_ptr<AudioPlayer> player, MicDeps mic, async::Scheduler& scheduler = async::appScheduler());
  ~RuvoAudio() override;

  async::Task<void> init();
  void enqueueTts(std::vector<uint8_t> wav) override;
  void enqueueWbAudio(std::vector<uint8_t> oggOpus, std::string line = {}) override;
  void stopPlayback() override;
  bool playing() const { return ready_ && (pumping_ || !queue_.empty()); }
  async::Task<void> startMic() override;
  void stopMic() override;
  void extendTurn() override;
  void applyServerClosing(int remainingMs) override;
  void clearServerClosing() override;
  static async::Millis drainFor(async::Millis length, async::Millis held);

  // The turn-closing countdown; listeners hear each change of value.
  const TurnClosing& closing() const { return closing_; }
  int addClosingListener(std::function<void()> l);
  void removeClosingListener(int token);

  // Chunk handling, public for the benchmark.
  void onPcmChunk(const std::vector<uint8_t>& chunk);
  static double pcmRms(const std::vector<uint8_t>& chunk);
  bool micStreaming() const { return micOpen_; }

  std::function<void()> onTtsStart, onTtsEnd, onClipStart, onClipEnd;
  std::function<void(const std::string&)> onLine;
  std::function<void()> onPromptSpeechStopped, onDrained, onMicAutoStop, onMicHeardNothing;

 private:
  struct Job {
    std::vector<uint8_t> bytes;
    bool isTts = false;
    std::string line;
  };
  async::Task<void> pump();
  async::Task<void> playJob(Job job);
  async::Task<std::optional<app::InputDevice>> captureDevice();
  void resetTurnEndpoint();
  void setClosing(TurnClosing value);
  static void call(const std::function<void()>& f) {
    if (f) f();
  }

  std::unique_ptr<AudioPlayer> player_;
  MicDeps mic_;
  async::Scheduler& scheduler_;
  async::Liveness life_;
  bool ready_ = false;
  std::deque<Job> queue_;
  bool pumping_ = false;
  std::optional<int> currentHandle_;
  std::unique_ptr<app::MicRecorder> recorder_;
  bool micOpen_ = false;
  bool micOpening_ = false;
  int micGeneration_ = 0;
  int64_t silentSamples_ = 0;
  int endpointMs_ = 3500;
  bool extended_ = false;
  TurnClosing closing_;
  std::map<int, std::function<void()>> closingListeners_;
  int nextClosingListener_ = 1;
  int64_t chunkCount_ = 0;
  double peakRms_ = 0;
};

}  // namespace plumo::tutor
