// Softmax and best-index scans over model scores, with the tie and NaN rules the readers rely on.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace plumo::recognition {

// In 32-bit floats: m = the largest value (NaN ignored), e_i = exp(v_i - m), p_i = e_i / sum e.
std::vector<float> softmax(std::span<const float> values);

// Index of the largest value; ties go to the lower index and NaN never wins (0 when nothing beats
// minus infinity).
size_t firstBest(std::span<const float> values);

// Index of the largest value; ties go to the later index and NaN gives way to the next value.
size_t lastBest(std::span<const float> values);

}  // namespace plumo::recognition
