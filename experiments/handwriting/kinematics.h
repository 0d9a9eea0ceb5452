// Pure functions over pen strokes for the handwriting lab: arc length, speed and curvature of a
// stroke, two timing models (constant speed, and the curvature power law under which the pen
// slows in curves), sampling a timed stroke at an instant, and a seeded humanising wobble.
// Positions are pixels and times milliseconds; nothing is kept and no argument is changed.
#pragma once

#include <cstdint>
#include <vector>

namespace plumo::experiments::handwriting {

struct Pt {
  double x = 0, y = 0;
  bool operator==(const Pt&) const = default;
};
using Stroke = std::vector<Pt>;

struct TimedPoint {
  double x = 0, y = 0, t = 0;
};

// SplitMix64; doubles in [0, 1) from the top 53 bits of each output.
class RandomSource {
 public:
  explicit RandomSource(uint64_t seed) : state_(seed) {}
  uint64_t nextU64();
  double nextDouble();

 private:
  uint64_t state_;
};

std::vector<double> cumulativeArcLength(const Stroke& stroke);
std::vector<double> speeds(const std::vector<TimedPoint>& samples);
std::vector<double> curvatures(const Stroke& stroke);
Pt sampleAtTime(const Stroke& stroke, const std::vector<double>& times, double t);
std::vector<double> uniformTiming(const Stroke& stroke, double total);
std::vector<double> powerLawTiming(const Stroke& stroke, double total, bool jerkEnvelope = true);
Stroke humanizeStroke(const Stroke& stroke, RandomSource& random);

}  // namespace plumo::experiments::handwriting
