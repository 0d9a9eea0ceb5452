// Triangle-filter (bilinear) resize whose support widens with the reduction ratio, so every source
// pixel contributes when shrinking: a vertical pass into a float intermediate, then a horizontal one.
#pragma once

#include <cstdint>

#include "engine/vision/image_codec.h"

namespace plumo::vision {

RgbImage resize_rgb(const RgbImage& src, uint32_t width, uint32_t height);
GrayImage resize_gray(const GrayImage& src, uint32_t width, uint32_t height);

// Any interleaved 8-bit layout of `channels` channels; the result is width × height × channels.
std::vector<uint8_t> resize_triangle(const uint8_t* src, uint32_t src_w, uint32_t src_h, uint32_t channels,
                                     uint32_t width, uint32_t height);

}  // namespace plumo::vision
