// Bridge functions 133 to 142: the wake-word detector's slot and trace.
#include <memory>

#include "engine/bridge/ops.h"
#include "engine/tutor/wake_detector.h"

namespace plumo::bridge::ops {

namespace wake = tutor::wake;

namespace {
// Shared by wake_push and wake_reset, the calls here that fail when the slot is empty.
constexpr const char* kNotLoaded = "the wake word is not loaded";
}

// With no detector loaded this returns default counters rather than an error.
Outcome<WakeCounters> wake_counters() { return wake::loadedCounters(); }

// Built here, touching no detector: these two never fail.
Outcome<WakeCounters> wake_counters_default() { return WakeCounters{}; }
Outcome<WakeConfig> wake_default_config() { return wake::defaultConfig(); }

Outcome<bool> wake_is_loaded() { return wake::isLoaded(); }

// A failed load returns before install, so the detector already in the slot keeps running. A
// successful one replaces it along with its buffer and counters.
Outcome<void> wake_load(Bytes stage1, Bytes stage2, WakeConfig config) {
  auto models = wake::loadModels(stage1, stage2);  // parsed and checked without the lock
  if (auto* error = std::get_if<std::string>(&models)) return fail(*error);
  wake::install(std::make_unique<wake::WakeDetector>(std::get<wake::WakeModels>(std::move(models)), config));
  return {};
}

Outcome<std::vector<WakeTrigger>> wake_push(std::vector<float> samples) {
  // An empty optional means no detector, text means the push threw, and a vector, possibly empty,
  // means success.
  auto result = wake::pushLoaded(samples);
  if (!result) return fail(kNotLoaded);
  if (auto* error = std::get_if<std::string>(&*result)) return fail(*error);
  return std::get<std::vector<WakeTrigger>>(std::move(*result));
}

Outcome<void> wake_reset() {
  if (!wake::resetLoaded()) return fail(kNotLoaded);
  return {};
}

Outcome<void> wake_set_trace(bool on) {
  wake::setTrace(on);
  return {};
}

// An empty result can mean that the trace is off or that no frame has run since the last take.
Outcome<std::vector<float>> wake_take_trace() { return wake::takeTrace(); }

// Succeeds on an empty slot as well.
Outcome<void> wake_unload() {
  wake::unload();
  return {};
}

}  // namespace plumo::bridge::ops
