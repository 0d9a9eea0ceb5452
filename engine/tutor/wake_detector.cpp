/*
 * Runs a two-stage detector over a growing sample stream and guards the one shared instance.
 * Samples passed to push join a sliding buffer, each complete frame goes through stage 1, and a
 * frame that fires waits in pending_ until its tail has arrived, when verify scores the
 * surrounding audio with stage 2. Positions are absolute sample counts since the last reset, and
 * bufferStart_ turns them into buffer indexes. The free functions at the end reach the detector
 * under the slot's lock, while models are loaded without it.
 */
#include "engine/tutor/wake_detector.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace plumo::tutor::wake {

namespace {

// Recurrent state shapes in model order: entry i belongs to both input i + 1 and output i + 1 of
// stage 1, because index 0 is the audio frame on the way in and the logit on the way out.
const std::vector<std::vector<int64_t>>& stateShapes() {
  static const std::vector<std::vector<int64_t>> shapes = {{1, 2, 40},  {1, 4, 64},  {1, 8, 64},
                                                           {1, 16, 64}, {1, 32, 64}, {1, 64, 64}};
  return shapes;
}

std::vector<onnx::Dim> fixedDims(const std::vector<int64_t>& dims) {
  std::vector<onnx::Dim> out;
  for (int64_t d : dims) out.push_back(onnx::Dim::fixed(d));
  return out;
}

// Saturates at 4294967295, so a long-running 64-bit count sticks at the top instead of wrapping to
// a small number.
uint32_t clamp32(uint64_t v) {
  return static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
}

// An output's shape error, or none when it is concrete and equals `expected`.
std::optional<std::string> shapeError(const onnx::ValueInfo& out, size_t index, const std::vector<int64_t>& expected) {
  if (!out.isConcrete()) return "stage 1 output " + std::to_string(index) + " has no concrete shape";
  std::vector<int64_t> dims = out.dims();
  if (dims != expected) {
    return "stage 1 output " + std::to_string(index) + " is " + onnx::formatDims(dims) + ", expected " +
           onnx::formatDims(expected);
  }
  return std::nullopt;
}

struct Slot {
  std::mutex lock;
  std::unique_ptr<WakeDetector> detector;
};
Slot& slot() {
  static Slot s;
  return s;
}

// Holds one unwindowed posterior per frame. It is separate from the detector, so replacing or
// unloading the detector leaves the collected values in place.
struct Trace {
  std::mutex lock;
  std::optional<std::vector<float>> values;  // none: the trace is off
};
Trace& trace() {
  static Trace t;
  return t;
}

}  // namespace

bridge::WakeConfig defaultConfig() { return bridge::WakeConfig{0.6f, true, 3, 1000, 0.3f, 100}; }

// Only onnx::Error becomes error text here; other exceptions pass through to the caller.
std::variant<WakeModels, std::string> loadModels(const std::vector<uint8_t>& stage1, const std::vector<uint8_t>& stage2) {
  WakeModels models;
  try {
    onnx::Model first = onnx::Model::fromBytes(stage1);
    // The inputs get fixed shapes before prepare, and the output shapes are checked on the
    // prepared plan.
    first.fixInput(0, fixedDims({1, kFrameSamples}), onnx::ElementType::f32);
    for (size_t i = 0; i < stateShapes().size(); ++i) {
      first.fixInput(i + 1, fixedDims(stateShapes()[i]), onnx::ElementType::f32);
    }
    models.stage1 = first.prepare();
    const auto& outs = models.stage1->outputs();
    if (outs.size() != 7) return "stage 1 has " + std::to_string(outs.size()) + " outputs, expected 7";
    if (auto e = shapeError(outs[0], 0, {1, 1})) return *e;
    // runFrame feeds these outputs back as the next frame's inputs, so each must have exactly the
    // shape of its input.
    for (size_t i = 0; i < stateShapes().size(); ++i) {
      if (auto e = shapeError(outs[i + 1], i + 1, stateShapes()[i])) return *e;
    }

    onnx::Model second = onnx::Model::fromBytes(stage2);
    second.fixInput(0, fixedDims({1, kVerifyWindow}), onnx::ElementType::f32);
    models.stage2 = second.prepare();
    const auto& outs2 = models.stage2->outputs();
    if (outs2.empty() || !outs2[0].isConcrete()) return std::string("stage 2 output has no concrete shape");
    std::vector<int64_t> dims = outs2[0].dims();
    // verify reads class index 3, which needs four values for a batch of one.
    if (dims != std::vector<int64_t>{1, 4}) return "stage 2 output is " + onnx::formatDims(dims) + ", expected [1, 4]";
  } catch (const onnx::Error& e) {
    return std::string(e.what());
  }
  return models;
}

WakeDetector::WakeDetector(WakeModels models, const bridge::WakeConfig& config)
    : models_(std::move(models)), config_(config) {
  samples_.reserve(kBufferSamples);
  // 16 samples per millisecond at 16 kHz: a 100 ms tail is 1600 samples.
  tailSamples_ = static_cast<uint64_t>(config.tailMs) * 16;
  // One frame starts every 10 ms, so 1000 ms gives 100 frames. The clamp keeps the cast within
  // uint32_t.
  double frames = static_cast<double>(config.cooldownMs) / 1000.0 * 100.0;
  cooldownFrames_ = static_cast<uint32_t>(std::clamp(frames, 0.0, 4294967295.0));
  reset();
}

// Starts a new stream at sample 0 and discards waiting candidates without counting them as
// dropped. Counters and peak values survive, and so does the configuration.
void WakeDetector::reset() {
  states_.clear();
  for (const auto& shape : stateShapes()) states_.emplace_back(onnx::ElementType::f32, shape);
  samples_.clear();
  window_.clear();
  pending_.clear();
  bufferStart_ = totalSamples_ = nextFrame_ = 0;
  cooldownLeft_ = 0;
}

std::vector<bridge::WakeTrigger> WakeDetector::push(const std::vector<float>& samples) {
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  totalSamples_ += samples.size();
  if (samples_.size() > kBufferSamples) {
    size_t drop = samples_.size() - kBufferSamples;
    // Moves the newest samples to the front; the reserved capacity stays.
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
    // Keeps bufferStart_ + samples_.size() equal to totalSamples_, which the index arithmetic in
    // runFrame and verify relies on.
    bufferStart_ += drop;
  }

  // Frame f covers samples 160f up to 160f + 400, so frame 0 needs 400 samples and frame 1 needs
  // 560.
  while (totalSamples_ >= kHopSamples * nextFrame_ + kFrameSamples) {
    if (kHopSamples * nextFrame_ < bufferStart_) {
      // Pushing 50000 samples into a fresh detector leaves bufferStart_ at 10000, so frame 0 is
      // gone and work resumes at frame 312, sample 49920, once that frame is complete.
      nextFrame_ = totalSamples_ / kHopSamples;  // skip past audio discarded unprocessed
      break;
    }
    runFrame();
  }

  // Due candidates leave pending_ before any is verified, so an exception from verify does not
  // bring them back on the next push.
  std::vector<uint64_t> ready;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (totalSamples_ >= kHopSamples * *it + kFrameSamples + tailSamples_) {
      ready.push_back(*it);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<bridge::WakeTrigger> triggers;
  for (uint64_t f : ready) {
    if (auto t = verify(f)) triggers.push_back(*t);
  }
  return triggers;
}

// If stage 1 throws, neither states_ nor nextFrame_ has changed yet, and the next push tries the
// same frame again.
void WakeDetector::runFrame() {
  const uint64_t start = kHopSamples * nextFrame_;
  std::vector<onnx::Tensor> inputs;
  inputs.reserve(7);
  inputs.push_back(onnx::Tensor::f32(
      {1, kFrameSamples}, std::span<const float>(samples_.data() + (start - bufferStart_), kFrameSamples)));
  for (const auto& s : states_) inputs.push_back(s);
  std::vector<onnx::Tensor> outputs = models_.stage1->run(inputs);
  if (outputs.size() < 7) throw std::runtime_error("stage 1 produced no logit");
  auto logits = outputs[0].f32();
  if (logits.empty()) throw std::runtime_error("stage 1 produced no logit");
  const float logit = logits[0];
  for (size_t i = 0; i < states_.size(); ++i) states_[i] = std::move(outputs[i + 1]);

  const float p = 1.0f / (1.0f + std::exp(-logit));
  // A configured width of 0 counts as 1, so the mean below never divides by zero.
  const size_t width = std::max<uint32_t>(config_.windowFrames, 1);
  if (window_.size() >= width) window_.pop_front();
  window_.push_back(p);
  double w = 0.0;
  // For posteriors 0.2, 0.7 and 0.3 the maximum is 0.7 and the mean 0.4, so a threshold of 0.6
  // fires only in maximum mode.
  if (config_.windowMax) {
    for (double v : window_) {
      if (v > w) w = v;  // NaN never compares greater
    }
  } else {
    double sum = 0.0;
    for (double v : window_) sum += v;
    w = sum / static_cast<double>(window_.size());
  }

  bool fired = false;
  // The firing frame sets the countdown and the following frames use it up: with 100 cooldown
  // frames, a fire at frame 50 blocks frames 51 to 150. Scores still enter the window meanwhile.
  if (cooldownLeft_ == 0) {
    if (w >= config_.threshold) {
      fired = true;
      cooldownLeft_ = cooldownFrames_;
    }
  } else {
    --cooldownLeft_;
  }

  if (p > peakSingleFrame_) peakSingleFrame_ = p;
  {
    std::lock_guard<std::mutex> hold(trace().lock);  // detector, then trace
    if (trace().values) trace().values->push_back(p);
  }
  posteriorNow_ = static_cast<float>(w);
  if (posteriorNow_ > peakWindowed_) peakWindowed_ = posteriorNow_;
  ++frames_;
  const uint64_t frame = nextFrame_++;
  if (fired) {
    ++triggers_;
    pending_.push_back(frame);
  }
}

std::optional<bridge::WakeTrigger> WakeDetector::verify(uint64_t frame) {
  // The window ends where the tail ends. With a 1600-sample tail, frame 200 gives end 34000 and
  // start 10000.
  const int64_t end = static_cast<int64_t>(kHopSamples * frame + kFrameSamples + tailSamples_);
  const int64_t start = end - kVerifyWindow;
  std::vector<float> window(kVerifyWindow, 0.0f);
  const auto held = static_cast<int64_t>(bufferStart_);
  const auto heldEnd = held + static_cast<int64_t>(samples_.size());
  if (start >= 0) {
    // The buffer holds 16000 samples more than the window, so a full buffer still covers a window
    // that ended up to 16000 samples ago. An older one is dropped.
    if (start < held || end > heldEnd) {
      ++dropped_;
      return std::nullopt;
    }
    std::copy_n(samples_.begin() + (start - held), kVerifyWindow, window.begin());
  } else {
    // Near the start of the stream the missing front stays zero: frame 100 with a 1600-sample tail
    // ends at 18000, so 6000 zeros precede 18000 samples. This needs the buffer to reach back to
    // sample 0.
    if (end <= kShortestVerifiable || held != 0 || heldEnd < end) {
      ++dropped_;
      return std::nullopt;
    }
    std::copy_n(samples_.begin(), end, window.begin() + (kVerifyWindow - end));
  }

  const auto began = std::chrono::steady_clock::now();
  std::vector<onnx::Tensor> outputs =
      models_.stage2->run({onnx::Tensor::f32({1, kVerifyWindow}, std::span<const float>(window))});
  auto values = outputs.empty() ? std::span<const float>() : std::as_const(outputs[0]).f32();
  if (values.size() < 4) throw std::runtime_error("stage 2 returned " + std::to_string(values.size()) + " classes");
  const float score = values[3];
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  if (score > bestVerifierScore_) bestVerifierScore_ = score;
  const bool accepted = score >= config_.verifyThreshold;
  ++(accepted ? accepted_ : rejected_);
  // A rejected candidate is returned too, with accepted false; only a dropped one yields nothing.
  return bridge::WakeTrigger{clamp32(frame), accepted, score, ms};
}

bridge::WakeCounters WakeDetector::counters() const {
  return bridge::WakeCounters{clamp32(frames_),  clamp32(triggers_), clamp32(accepted_),
                              clamp32(rejected_), clamp32(dropped_),  peakWindowed_,
                              posteriorNow_,      peakSingleFrame_,   bestVerifierScore_};
}

// The old detector is destroyed when `old` goes out of scope, after the lock is released, so other
// callers do not wait for its destructor.
void install(std::unique_ptr<WakeDetector> detector) {
  std::unique_ptr<WakeDetector> old;
  {
    std::lock_guard<std::mutex> hold(slot().lock);
    old = std::exchange(slot().detector, std::move(detector));
  }
}

void unload() { install(nullptr); }

bool isLoaded() {
  std::lock_guard<std::mutex> hold(slot().lock);
  return slot().detector != nullptr;
}

bridge::WakeCounters loadedCounters() {
  std::lock_guard<std::mutex> hold(slot().lock);
  return slot().detector ? slot().detector->counters() : bridge::WakeCounters{};
}

// The lock is held through all model runs, so install and the counters wait for a push to finish.
// Exceptions become text and the detector stays loaded.
std::optional<std::variant<std::vector<bridge::WakeTrigger>, std::string>> pushLoaded(const std::vector<float>& samples) {
  std::lock_guard<std::mutex> hold(slot().lock);
  if (!slot().detector) return std::nullopt;
  try {
    return slot().detector->push(samples);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

bool resetLoaded() {
  std::lock_guard<std::mutex> hold(slot().lock);
  if (!slot().detector) return false;
  slot().detector->reset();
  return true;
}

// Switching on an active trace also discards what it has collected.
void setTrace(bool on) {
  std::lock_guard<std::mutex> hold(trace().lock);
  trace().values.reset();
  if (on) trace().values.emplace();
}

std::vector<float> takeTrace() {
  std::lock_guard<std::mutex> hold(trace().lock);
  if (!trace().values) return {};
  // Leaves an empty vector behind rather than none, so tracing continues after the values are
  // taken.
  return std::exchange(*trace().values, {});
}

}  // namespace plumo::tutor::wake
