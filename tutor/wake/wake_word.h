// WakeWord: the app's controller of the hands-free phrase "Hey Ruvo". While listening it captures
// the microphone (16 kHz mono PCM16), pushes each chunk as floats to the engine's detector, logs
// what the detector reports, keeps the indicator's statistic and calls onWake on an accepted
// trigger. Starts and stops run one after another; one chunk is in flight at a time (later ones
// are dropped while it is). UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/mic_recorder.h"
#include "base/async/liveness.h"
#include "base/async/scheduler.h"
#include "base/async/task.h"

namespace plumo::tutor {

// Little-endian signed 16-bit samples divided by 32768; an odd last byte is ignored.
std::vector<float> pcm16ToFloat32(const std::vector<uint8_t>& bytes);

struct WakeStats {
  int heard = 0;
  int nearMisses = 0;
  double minutes = 0.0;
  bool operator==(const WakeStats&) const = default;
};

// A value with change listeners (the indicator rebuilds on each change).
template <class T>
class Observable {
 public:
  explicit Observable(T v = T{}) : value_(std::move(v)) {}
  const T& value() const { return value_; }
  void set(T v) {
    if (v == value_) return;
    value_ = std::move(v);
    auto snapshot = listeners_;
    for (auto& [id, l] : snapshot) l();
  }
  int addListener(std::function<void()> l) {
    listeners_.emplace(next_, std::move(l));
    return next_++;
  }
  void removeListener(int id) { listeners_.erase(id); }

 private:
  T value_;
  std::map<int, std::function<void()>> listeners_;
  int next_ = 1;
};

// What the listener needs from outside; tests put fakes in.
struct WakeWordDeps {
  std::function<std::unique_ptr<app::MicRecorder>()> makeRecorder;
  std::function<std::optional<std::string>()> defaultSourceName;  // pulseDefaultSourceName
  std::function<std::string()> assetsDir;
};
WakeWordDeps defaultWakeWordDeps();

inline constexpr const char* kStage1Asset = "models/ruvowake-stage1-v3.onnx";
inline constexpr const char* kStage2Asset = "models/ruvowake-stage2-v1.onnx";

class WakeWord {
 public:
  explicit WakeWord(async::Scheduler& scheduler = async::appScheduler(), WakeWordDeps deps = defaultWakeWordDeps());
  ~WakeWord();
  WakeWord(const WakeWord&) = delete;
  WakeWord& operator=(const WakeWord&) = delete;

  // True when the listener runs after the call.
  async::Task<bool> start();
  async::Task<void> stop();
  // Stops, frees the engine's models and zeroes the statistic.
  async::Task<void> unload();
  async::Task<bool> ensureLoaded();
  // A chunk is being processed (later ones are dropped meanwhile).
  bool busy() const { return busy_; }
  // Expires when the WakeWord goes (for watchers that may outlive it).
  std::weak_ptr<void> aliveToken() const { return life_.token(); }

  Observable<bool> listening{false};
  Observable<WakeStats> stats;
  std::function<void()> onWake;

 private:
  struct Link;
  async::Task<bool> serial(std::function<async::Task<bool>()> op);
  async::Task<bool> startNow();
  async::Task<bool> stopNow();
  async::Task<void> onChunk(std::vector<uint8_t> bytes, uint64_t session);
  async::Task<void> report();
  async::Task<void> openRecording();
  async::Task<void> drainTrace();
  async::Task<void> closeRecording();

  async::Scheduler& scheduler_;
  WakeWordDeps deps_;
  async::Liveness life_;
  bool loaded_ = false;
  std::unique_ptr<app::MicRecorder> recorder_;
  uint64_t session_ = 0;  // the running subscription; 0: none
  uint64_t nextSession_ = 1;
  std::shared_ptr<Link> tail_;
  float firesAt_ = 0.5f;
  bool windowMax_ = true;
  bool busy_ = false;
  async::Timer watchdog_;
  std::optional<std::string> recordBase_;
  bool recording_ = false;
  std::optional<std::string> micNote_;
  bool gotFirstChunk_ = false;
  int64_t chunks_ = 0, samples_ = 0;
  double sumSquares_ = 0, peak_ = 0;
  async::Millis lastReport_;
};

}  // namespace plumo::tutor
