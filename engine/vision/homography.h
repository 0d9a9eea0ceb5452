// Plane-to-plane geometry of the photo pipeline: the direct linear transform, boxes carried through
// a homography, crops, and the perspective warp that straightens a photographed page.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/vision/image_codec.h"

namespace plumo::vision {

struct Point2f {
  float x = 0, y = 0;
};

// Row-major 3 × 3: (x, y) ↦ ((m0 x + m1 y + m2) / w, (m3 x + m4 y + m5) / w), w = m6 x + m7 y + m8.
using Mat3 = std::array<double, 9>;
inline constexpr Mat3 kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// An axis-aligned rectangle in picture pixels (a detected text region where the pipeline keeps one).
struct TextBox {
  int32_t left = 0, top = 0, width = 0, height = 0;
  bool operator==(const TextBox&) const = default;
};

// Algebraic least squares on the unnormalised pairs; none for unequal lists, fewer than 4 pairs or
// a degenerate solution. The result has m8 = 1.
std::optional<Mat3> homography_dlt(std::span<const Point2f> src, std::span<const Point2f> dst);

// The homography through exactly four pairs (m8 = 1), what homography_dlt finds for them, by
// elimination on the 8 × 8 system instead of an eigen-decomposition: the random search of
// registration fits thousands. None when the system is singular.
std::optional<Mat3> homography_through(const Point2f (&src)[4], const Point2f (&dst)[4]);

// The point through m; a point at infinity (|w| < 1e-9) stays where it is.
Point2f project(const Mat3& m, Point2f p);

// The axis-aligned box around the four mapped corners.
TextBox map_rect(const TextBox& r, const Mat3& m);

// A copy of the rectangle; throws VisionError("invalid roi: [x, y, w, h]") or
// ("roi out of bounds: [x, y, w, h] on WxH").
RgbImage crop_roi(const RgbImage& picture, const TextBox& r);

// Bilinear perspective warp of the picture inside `corners` (top-left, top-right, bottom-right,
// bottom-left x, y pairs) to width × height, turned by quarter_turns (lowest two bits) clockwise.
RgbImage warp_image(const RgbImage& src, std::span<const float> corners, uint32_t width, uint32_t height,
                    uint32_t quarter_turns);
// Decodes (JPEG or PNG), warps, encodes JPEG at quality 90.
std::vector<uint8_t> warp_jpeg(std::span<const uint8_t> bytes, std::span<const float> corners, uint32_t width,
                               uint32_t height, uint32_t quarter_turns);

}  // namespace plumo::vision
