// The tutor photo packet: a small PNG of the part of a paper page that changed since the page's
// last photo, with where it lies in the working image (the photo scaled so that its longer side
// is at most 1024). The build runs in a worker on copies of its inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/state/capture_fields.h"
#include "base/async/task.h"
#include "engine/vision/image_codec.h"

namespace plumo::capture {

using app::PhotoBaseline;
using app::PhotoPayloadResult;

// None when the bytes are no picture or nothing new appeared since the prior.
async::Task<std::optional<PhotoPayloadResult>> buildPhotoPayload(std::vector<uint8_t> photo,
                                                                  std::optional<PhotoBaseline> prior = std::nullopt);
std::optional<PhotoPayloadResult> buildPhotoPayloadSync(const std::vector<uint8_t>& photo,
                                                        const std::optional<PhotoBaseline>& prior);

// The image steps, pure. A mask holds 1 (set) or 0 per pixel.
struct Bbox {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Bbox&) const = default;
};
// Catmull-Rom bicubic; the image itself when its longer side is at most m.
vision::RgbImage resizeToMaxSide(const vision::RgbImage& image, int m);
std::vector<uint8_t> grayscaleBytes(const vision::RgbImage& image);
int otsu(const std::vector<uint8_t>& gray);
std::vector<uint8_t> binarizeDark(const std::vector<uint8_t>& gray, int threshold);
std::vector<uint8_t> dilate(const std::vector<uint8_t>& mask, int width, int height);
std::optional<Bbox> diffBbox(const std::vector<uint8_t>& current, const std::vector<uint8_t>& prior, int width,
                             int height);
// Nearest neighbour.
std::vector<uint8_t> resizeGray(const std::vector<uint8_t>& gray, int sw, int sh, int dw, int dh);

// 8-bit RGB PNG; throws std::runtime_error.
std::vector<uint8_t> encodePng(const vision::RgbImage& image);

}  // namespace plumo::capture
