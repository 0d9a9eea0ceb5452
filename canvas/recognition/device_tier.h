// The device tier that sizes background recognition: read once from /proc (Arm dot-product
// support, processors, memory) and only ever lowered afterwards by measured reading latency.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace plumo::canvas {

enum class DeviceTier { low, mid, high };
std::string tierText(DeviceTier tier);  // "DeviceTier.high"

struct DeviceSignals {
  int cores = 1;
  std::optional<double> memoryGiB;
  bool hasDotProduct = true;

  // procRoot holds "cpuinfo" and "meminfo"; missing or unreadable files never fail the read.
  static DeviceSignals read(const std::string& procRoot = "/proc", int cores = 0);
  DeviceTier initialTier() const;
};

struct RecognitionPolicy {
  std::chrono::milliseconds debounce;
  int concurrency;
  int maxPerPass;
};

RecognitionPolicy policyFor(DeviceTier tier);
// Milliseconds per feature frame of a text reading the tier expects.
double latencyBudget(DeviceTier tier);
// Never returns a higher tier than the current one.
DeviceTier refineTier(DeviceTier tier, double medianMsPerFrame);

}  // namespace plumo::canvas
