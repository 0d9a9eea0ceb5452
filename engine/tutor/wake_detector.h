// The two-stage wake-word detector: a streaming stage-1 model scores every 10 ms hop of 16 kHz
// audio, a stage-2 verifier checks the 1.5 s ending a short tail after each stage-1 fire. One
// detector per process in a slot behind its lock; the posterior trace sits behind its own lock,
// always taken after the detector lock, never before it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/bridge/records.h"
#include "engine/onnx/onnx_model.h"

namespace plumo::tutor::wake {

inline constexpr int64_t kFrameSamples = 400;
inline constexpr int64_t kHopSamples = 160;
inline constexpr int64_t kVerifyWindow = 24000;
inline constexpr size_t kBufferSamples = 40000;
inline constexpr int64_t kShortestVerifiable = 8000;  // a window ending at or before this is dropped

bridge::WakeConfig defaultConfig();

// The loaded models, both shared and immutable.
struct WakeModels {
  std::shared_ptr<const onnx::Plan> stage1;
  std::shared_ptr<const onnx::Plan> stage2;
};

// Parses both models and checks their contract; the error text on failure.
std::variant<WakeModels, std::string> loadModels(const std::vector<uint8_t>& stage1,
                                                 const std::vector<uint8_t>& stage2);

// The detector's state and counters. Not locked itself: the slot's functions below lock it.
class WakeDetector {
 public:
  WakeDetector(WakeModels models, const bridge::WakeConfig& config);

  // Appends samples, runs every frame that has arrived and verifies candidates whose tail has.
  // Throws onnx::Error or std::runtime_error with the text the caller reports.
  std::vector<bridge::WakeTrigger> push(const std::vector<float>& samples);
  void reset();
  bridge::WakeCounters counters() const;

 private:
  void runFrame();
  std::optional<bridge::WakeTrigger> verify(uint64_t frame);

  WakeModels models_;
  bridge::WakeConfig config_;
  std::vector<onnx::Tensor> states_;
  std::vector<float> samples_;
  uint64_t bufferStart_ = 0;
  uint64_t totalSamples_ = 0;
  uint64_t nextFrame_ = 0;
  std::deque<double> window_;
  uint32_t cooldownLeft_ = 0;
  std::deque<uint64_t> pending_;
  uint64_t tailSamples_ = 0;
  uint32_t cooldownFrames_ = 0;
  uint64_t frames_ = 0, triggers_ = 0, accepted_ = 0, rejected_ = 0, dropped_ = 0;
  float peakWindowed_ = 0, posteriorNow_ = 0, peakSingleFrame_ = 0, bestVerifierScore_ = 0;
};

// The process-wide slot and trace.
void install(std::unique_ptr<WakeDetector> detector);
void unload();
bool isLoaded();
bridge::WakeCounters loadedCounters();
// None when no detector is loaded.
std::optional<std::variant<std::vector<bridge::WakeTrigger>, std::string>> pushLoaded(const std::vector<float>& samples);
bool resetLoaded();
void setTrace(bool on);
std::vector<float> takeTrace();

}  // namespace plumo::tutor::wake
