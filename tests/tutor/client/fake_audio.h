// Fake audio devices on the fake clock: a playback engine whose clips end when the test says, and a
// microphone recorder whose chunks the test pushes. Both record what the tutor audio asked of them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/platform/audio_player.h"
#include "app/platform/mic_recorder.h"
#include "tutor/client/ruvo_audio.h"
#include "base/async/fake_scheduler.h"

namespace plumo::test {

// Stands in for the speaker and the microphone so that tutor audio can run without devices or real
// waiting. The state lives in plain structs held by shared_ptr: the rig keeps one reference and
// the fakes built by its factories keep another, so a test can set behaviour beforehand and read
// the record afterwards while the audio object owns the fakes. Playback time comes from the fake
// scheduler alone, so a clip ends when a test advances the clock. Microphone data moves when a
// test calls push, which hands it to the handlers given to startStream.
struct FakePlayback {
  struct Played {
    std::string name;
    async::Millis startedAt{0};
    std::optional<async::Millis> stoppedAt;
  };
  // Per clip in load order: its reported length and how long it actually plays (default: length).
  std::vector<std::pair<int64_t, int64_t>> clips;
  int64_t defaultLength = 1000;
  bool failInit = false;
  std::vector<Played> played;
  int disposed = 0;
};

class FakeAudioPlayer : public app::AudioPlayer {
 public:
  FakeAudioPlayer(async::FakeScheduler& clock, std::shared_ptr<FakePlayback> s) : clock_(clock), s_(std::move(s)) {}
  void init() override {
    if (s_->failInit) throw std::runtime_error("no sound server");
  }
  ClipId load(const std::string& name, std::vector<uint8_t>) override {
    const size_t i = loaded_++;
    // Clips are matched by load order, not by name; loads beyond the list use defaultLength for
    // both values.
    auto [len, plays] = i < s_->clips.size() ? s_->clips[i] : std::pair{s_->defaultLength, s_->defaultLength};
    // Clips and handles draw from one counter starting at 1, so their ids never coincide and 0 is
    // not given out.
    ClipId id = next_++;
    clips_[id] = {name, len, plays};
    return id;
  }
  // at() throws std::out_of_range for a clip that was disposed or never loaded.
  int64_t lengthMs(ClipId c) override { return clips_.at(c).length; }
  Handle play(ClipId c) override {
    Handle h = next_++;
    // The end is fixed here from plays, not length, so a clip can end before or after its reported
    // length.
    handles_[h] = {c, clock_.monotonicNow() + async::Millis(clips_.at(c).plays)};
    s_->played.push_back({clips_.at(c).name, clock_.monotonicNow(), std::nullopt});
    // Keeps a position rather than a pointer, because played may reallocate as it grows.
    index_[h] = s_->played.size() - 1;
    return h;
  }
  bool isValid(Handle h) override {
    auto it = handles_.find(h);
    // No event marks the end: a 1000 ms clip started at 0 is valid at 999 and no longer at 1000.
    return it != handles_.end() && clock_.monotonicNow() < it->second.endsAt;
  }
  void stop(Handle h) override {
    // A clip that ran out keeps its handle entry, so a later stop still records a time. A second
    // stop of the same handle changes nothing.
    if (handles_.erase(h) != 0) s_->played[index_[h]].stoppedAt = clock_.monotonicNow();
  }
  void dispose(ClipId c) override {
    clips_.erase(c);
    // Counts calls, including those for an id that is already gone.
    ++s_->disposed;
  }

 private:
  struct Clip {
    std::string name;
    int64_t length, plays;
  };
  struct Running {
    ClipId clip;
    async::Millis endsAt;
  };
  async::FakeScheduler& clock_;
  std::shared_ptr<FakePlayback> s_;
  size_t loaded_ = 0;
  uint64_t next_ = 1;
  std::map<ClipId, Clip> clips_;
  std::map<Handle, Running> handles_;
  std::map<Handle, size_t> index_;
};

struct FakeMic {
  bool permitted = true;
  std::vector<app::InputDevice> devices;
  // While set, startStream waits until the test completes `opening`.
  bool holdStart = false;
  std::optional<async::Completer<void>> opening;
  int starts = 0;
  int stops = 0;
  std::optional<app::RecordConfig> config;
  app::StreamHandlers handlers;
  bool open = false;
  // Delivers a chunk the way the recorder would.
  void push(const std::vector<uint8_t>& chunk) {
    // stop() clears the handlers, so even a test that sets open by hand afterwards gets no chunk
    // through.
    if (open && handlers.onChunk) handlers.onChunk(chunk);
  }
};

class FakeMicRecorder : public app::MicRecorder {
 public:
  explicit FakeMicRecorder(std::shared_ptr<FakeMic> s) : s_(std::move(s)) {}
  async::Task<bool> hasPermission() override { return async::ready(s_->permitted); }
  async::Task<std::vector<app::InputDevice>> listInputDevices() override { return async::ready(s_->devices); }
  async::Task<void> startStream(app::RecordConfig config, app::StreamHandlers handlers) override {
    ++s_->starts;
    s_->config = config;
    s_->handlers = std::move(handlers);
    // Set before the hold is looked at, so a held stream already counts as open.
    s_->open = true;
    if (!s_->holdStart) return async::ready();
    auto [task, done] = async::makePending<void>();
    s_->opening = done;
    // The move is explicit because a structured binding is not moved implicitly on return.
    return std::move(task);
  }
  async::Task<void> stop() override {
    ++s_->stops;
    s_->open = false;
    s_->handlers = {};
    return async::ready();
  }

 private:
  std::shared_ptr<FakeMic> s_;
};

// Tutor audio on fake devices; `sent` collects what would go to bridge function 58.
struct FakeAudioRig {
  explicit FakeAudioRig(async::FakeScheduler& clock)
      : playback(std::make_shared<FakePlayback>()), mic(std::make_shared<FakeMic>()), clock_(clock) {}
  // The lambdas hold shared_ptr copies and a pointer to the clock, not the rig itself. The
  // scheduler therefore has to outlive every player made from them.
  tutor::RuvoAudioDeps deps(bool forwardToEngine = false) {
    tutor::RuvoAudioDeps d;
    auto p = playback;
    auto m = mic;
    auto* clock = &clock_;
    d.makePlayer = [p, clock] { return std::make_unique<FakeAudioPlayer>(*clock, p); };
    d.makeRecorder = [m] { return std::make_unique<FakeMicRecorder>(m); };
    d.defaultSourceName = [] { return std::optional<std::string>(); };
    if (forwardToEngine)
      d.sendChunk = tutor::defaultRuvoAudioDeps().sendChunk;
    else
      d.sendChunk = [s = sent](const std::vector<uint8_t>& pcm) { s->push_back(pcm); };
    return d;
  }
  std::shared_ptr<FakePlayback> playback;
  std::shared_ptr<FakeMic> mic;
  std::shared_ptr<std::vector<std::vector<uint8_t>>> sent = std::make_shared<std::vector<std::vector<uint8_t>>>();

 private:
  async::FakeScheduler& clock_;
};

// 3200 bytes (100 ms) of a constant sample.
inline std::vector<uint8_t> pcmChunk(int16_t sample, size_t bytes = 3200) {
  std::vector<uint8_t> b(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    b[i] = static_cast<uint8_t>(sample & 0xFF);
    b[i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(sample) >> 8) & 0xFF);
  }
  return b;
}

}  // namespace plumo::test
