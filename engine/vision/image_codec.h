// Pictures in and out of the photo pipeline: JPEG and PNG to 8-bit RGB, RGB back to JPEG. Pictures
// come from outside, so every decoder failure returns as an error and sizes are capped before any
// pixel buffer is allocated.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace plumo::vision {

// A failure of a vision stage: what() is the outermost message the bridge reports, cause() the
// underlying library's text, if any.
class VisionError : public std::runtime_error {
 public:
  explicit VisionError(const std::string& message, std::string cause = {})
      : std::runtime_error(message), cause_(std::move(cause)) {}
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

// 8 bits per channel, channels interleaved, row-major.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;  // width × height × 3

  RgbImage() = default;
  RgbImage(uint32_t w, uint32_t h) : width(w), height(h), data(size_t(w) * h * 3) {}
  const uint8_t* pixel(uint32_t x, uint32_t y) const { return data.data() + (size_t(y) * width + x) * 3; }
  uint8_t* pixel(uint32_t x, uint32_t y) { return data.data() + (size_t(y) * width + x) * 3; }
};

struct GrayImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;  // width × height

  GrayImage() = default;
  GrayImage(uint32_t w, uint32_t h) : width(w), height(h), data(size_t(w) * h) {}
};

// Larger pictures are refused by every decoder and by the warp.
inline constexpr uint64_t kMaxPixels = 200'000'000;

// Decoders throw VisionError("decode JPEG") / ("decode PNG") with the library's text as cause.
RgbImage decode_jpeg(std::span<const uint8_t> bytes);
RgbImage decode_png(std::span<const uint8_t> bytes);
// JPEG or PNG, recognised from the first bytes; anything else fails "decode JPEG".
RgbImage decode_image(std::span<const uint8_t> bytes);

// Quality 1..100; throws VisionError("encode JPEG").
std::vector<uint8_t> encode_jpeg(const RgbImage& image, int quality);

// Luma (2126 R + 7152 G + 722 B) / 10000, integer division.
GrayImage luma_of(const RgbImage& image);

}  // namespace plumo::vision
