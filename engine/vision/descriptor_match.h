// Exhaustive nearest-descriptor search between two frames' keypoints by Hamming distance.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/vision/keypoints.h"

namespace plumo::vision {

struct Nearest {
  uint32_t index = 0;
  uint32_t distance = 0;
};

// For every query descriptor the first train descriptor of smallest distance and, when `backward`
// is given, for every train descriptor the first such query descriptor: one pass over all pairs.
// Both lists come in sized, every entry at distance 4294967295.
void nearest_descriptors(const std::vector<Descriptor>& query, const std::vector<Descriptor>& train,
                         std::vector<Nearest>& forward, std::vector<Nearest>* backward);

}  // namespace plumo::vision
