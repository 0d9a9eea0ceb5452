/*
 * Turns scores into probabilities and finds the winning index in one pass. The two index scans
 * compare differently, so swapping one for the other changes results on ties and NaN; both return
 * 0 for empty input.
 */
#include "engine/recognition/scores.h"

#include <cmath>
#include <limits>

namespace plumo::recognition {

std::vector<float> softmax(std::span<const float> values) {
  float m = -std::numeric_limits<float>::infinity();
  for (float v : values)
    if (v > m) m = v;
  std::vector<float> p(values.size());
  float sum = -0.0f;
  for (size_t i = 0; i < values.size(); ++i) {
    // Subtracting the maximum keeps finite exponents at or below 0, so exp cannot overflow.
    p[i] = std::exp(values[i] - m);
    sum += p[i];
  }
  for (float& v : p) v /= sum;
  return p;
}

size_t firstBest(std::span<const float> values) {
  size_t best = 0;
  float bestValue = -std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] > bestValue) {
      bestValue = values[i];
      best = i;
    }
  }
  return best;
}

size_t lastBest(std::span<const float> values) {
  size_t best = 0;
  for (size_t i = 1; i < values.size(); ++i)
    if (!(values[best] > values[i])) best = i;
  return best;
}

}  // namespace plumo::recognition
