// Registration of two work frames: mutual nearest descriptors, then a random search of 4-point
// homographies kept only when plausible for two photos of one page, refitted on the inliers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/vision/descriptor_match.h"
#include "engine/vision/homography.h"
#include "engine/vision/keypoints.h"

namespace plumo::vision {

inline constexpr uint32_t kMaxMatchDistance = 80;

// One entry per query descriptor: the first train descriptor of smallest Hamming distance.
std::vector<Nearest> match_descriptors(const std::vector<Descriptor>& query, const std::vector<Descriptor>& train);

// Previous-frame pixels to current-frame pixels, or none.
std::optional<Mat3> register_frames(const Keypoints& previous, const Keypoints& current);

// det of the upper-left 2 × 2 in [0.5, 2] and little perspective.
bool plausible(const Mat3& m);

}  // namespace plumo::vision
