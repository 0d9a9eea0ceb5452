// FAST-9 corners ranked by score, each with a 256-bit descriptor of intensity comparisons on a
// blurred copy (no orientation): what frame registration matches between two photos.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/vision/homography.h"
#include "engine/vision/image_codec.h"

namespace plumo::vision {

using Descriptor = std::array<uint8_t, 32>;  // bit j is bit j % 8 of byte j / 8

struct Keypoints {
  std::vector<Point2f> points;
  std::vector<Descriptor> descriptors;  // same length and order
};

struct Corner {
  uint32_t x = 0, y = 0;
  float score = 0;  // 15..255
};

inline constexpr size_t kMaxCorners = 2000;

// Every FAST-9 corner (threshold 15) of a luma picture with its score, in row-major order.
std::vector<Corner> fast_corners(const GrayImage& luma);

Keypoints detect_keypoints(const RgbImage& picture);

}  // namespace plumo::vision
