/*
 * Turns the processor and memory text under a proc directory into signals, the signals into a
 * starting tier, and a tier into its recognition policy and latency budget. Later measurements go
 * through refineTier, which keeps the tier or lowers it. Whatever cannot be read counts in the
 * device's favour, so a gap in the files does not lower the tier by itself.
 */
#include "canvas/recognition/device_tier.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace plumo::canvas {

std::string tierText(DeviceTier tier) {
  switch (tier) {
    case DeviceTier::low:
      return "DeviceTier.low";
    case DeviceTier::mid:
      return "DeviceTier.mid";
    case DeviceTier::high:
      return "DeviceTier.high";
  }
  return "DeviceTier.low";
}

DeviceSignals DeviceSignals::read(const std::string& procRoot, int cores) {
  DeviceSignals s;
  std::string features;
  if (std::ifstream cpu(procRoot + "/cpuinfo"); cpu) {
    for (std::string line; std::getline(cpu, line);) {
      if (line.rfind("Features", 0) != 0) continue;
      const size_t colon = line.find(':');
      if (colon != std::string::npos) features = line.substr(colon + 1, line.find(':', colon + 1) - colon - 1);
      break;
    }
  }
  if (std::ifstream mem(procRoot + "/meminfo"); mem) {
    for (std::string line; std::getline(mem, line);) {
      if (line.rfind("MemTotal:", 0) != 0) continue;
      std::string digits;
      for (char c : line)
        if (c >= '0' && c <= '9') digits += c;
      // MemTotal is in kB, so two divisions by 1024 give GiB: 8388608 becomes 8.0. At most 18
      // digits are accepted, which stoll can hold.
      if (!digits.empty() && digits.size() < 19) s.memoryGiB = static_cast<double>(std::stoll(digits)) / 1024 / 1024;
      break;
    }
  }
  bool dot = false, any = false;
  std::istringstream words(features);
  for (std::string w; words >> w;) {
    any = true;
    dot = dot || w == "asimddp";
  }
  // With no feature words read, as where cpuinfo has no "Features" line, support is assumed.
  s.hasDotProduct = dot || !any;
  s.cores = cores > 0 ? cores : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return s;
}

DeviceTier DeviceSignals::initialTier() const {
  if (!hasDotProduct) return DeviceTier::low;
  if (cores < 5) return DeviceTier::mid;
  if (!memoryGiB || *memoryGiB >= 4) return DeviceTier::high;
  return DeviceTier::mid;
}

RecognitionPolicy policyFor(DeviceTier tier) {
  using std::chrono::milliseconds;
  switch (tier) {
    case DeviceTier::low:
      return {milliseconds(500), 1, 2};
    case DeviceTier::mid:
      return {milliseconds(500), 1, 4};
    case DeviceTier::high:
      return {milliseconds(500), 2, 8};
  }
  return {milliseconds(500), 1, 2};
}

double latencyBudget(DeviceTier tier) {
  switch (tier) {
    case DeviceTier::low:
      return 1.0;
    case DeviceTier::mid:
      return 0.3;
    case DeviceTier::high:
      return 0.1;
  }
  return 1.0;
}

// High at 0.15 stays (limit 0.2), at 0.5 drops to mid, and at 0.7 passes mid's limit of 0.6 and
// drops straight to low.
DeviceTier refineTier(DeviceTier tier, double x) {
  if (x <= 2 * latencyBudget(tier)) return tier;
  if (tier != DeviceTier::high) return DeviceTier::low;
  return x > 2 * latencyBudget(DeviceTier::mid) ? DeviceTier::low : DeviceTier::mid;
}

}  // namespace plumo::canvas
