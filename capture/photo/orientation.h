// Turning a camera photo upright: the EXIF orientation of its first image directory, read by a
// reader that never looks outside the APP1 segment, and the picture turned and re-encoded without
// EXIF. Photos come from devices and files, so every offset is checked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/async/task.h"
#include "engine/vision/image_codec.h"

namespace plumo::capture {

// The orientation tag (1..8) of a JPEG's EXIF; none when absent, out of range, or any part of
// the directory lies outside the segment.
std::optional<int> exifOrientation(std::span<const uint8_t> jpeg);

// Width and height from a JPEG's frame header; none when there is none inside the data.
std::optional<std::pair<int, int>> jpegSize(std::span<const uint8_t> jpeg);

// The image as the orientation says it is to be shown (2..8; others return it unchanged).
vision::RgbImage orientUpright(const vision::RgbImage& image, int orientation);

// Throws vision::VisionError for data that is not a JPEG. Orientation absent or 1: the same bytes.
std::vector<uint8_t> bakeOrientationSync(const std::vector<uint8_t>& jpeg);
async::Task<std::vector<uint8_t>> bakeOrientation(std::vector<uint8_t> jpeg);

}  // namespace plumo::capture
