/*
 * Compares a photo with the page's previous one and packs the changed part as a PNG inside a JSON
 * packet. The photo is decoded, shrunk to a working image and turned to gray; both grays are then
 * split into ink and paper, and the box around ink absent from the earlier page selects the crop.
 * Without a usable baseline the whole page goes. The gray of the whole working image is returned
 * with the packet as the baseline for a later call, so that call's comparison covers the full
 * page. Masks and grays are row-by-row arrays, and those compared must have equal dimensions.
 */
#include "capture/photo/photo_payload.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "app/platform/base64.h"
#include "base/async/worker.h"

namespace plumo::capture {

namespace {

// Catmull-Rom weights for a sample at fraction t past the second of four neighbours.
std::array<double, 4> cubicWeights(double t) {
  // The weights sum to 1. At t = 0 they are 0, 1, 0, 0, which returns the sample itself; at t =
  // 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625. The negative outer weights can push a result
  // outside 0..255, hence the clamping of the final values.
  const double t2 = t * t, t3 = t2 * t;
  return {(-t3 + 2 * t2 - t) / 2, (3 * t3 - 5 * t2 + 2) / 2, (-3 * t3 + 4 * t2 + t) / 2, (t3 - t2) / 2};
}

struct Taps {
  std::vector<int> index;  // four source positions per target position, clamped to the edge
  std::vector<double> weight;
};

Taps tapsFor(int source, int target) {
  Taps taps;
  taps.index.resize(size_t(target) * 4);
  taps.weight.resize(size_t(target) * 4);
  const double scale = double(source) / target;
  for (int i = 0; i < target; ++i) {
    // Aligns pixel centres rather than corners. Shrinking 4 to 2 puts target 0 at 0.5, between
    // sources 0 and 1, with taps -1, 0, 1, 2 clamped to 0, 0, 1, 2.
    const double centre = (i + 0.5) * scale - 0.5;
    const int base = static_cast<int>(std::floor(centre));
    const auto w = cubicWeights(centre - base);
    for (int k = 0; k < 4; ++k) {
      taps.index[size_t(i) * 4 + k] = std::clamp(base - 1 + k, 0, source - 1);
      taps.weight[size_t(i) * 4 + k] = w[k];
    }
  }
  return taps;
}

// Rounded half away from zero (the values are never negative once clamped), then clamped.
uint8_t clampByte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5); }

// The rectangle must lie inside the image, since rows are copied without a bounds check;
// buildPhotoPayloadSync clamps it beforehand.
vision::RgbImage crop(const vision::RgbImage& image, int x, int y, int w, int h) {
  vision::RgbImage out(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  for (int row = 0; row < h; ++row)
    std::copy_n(image.pixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y + row)), size_t(w) * 3,
                out.pixel(0, static_cast<uint32_t>(row)));
  return out;
}

}  // namespace

vision::RgbImage resizeToMaxSide(const vision::RgbImage& image, int m) {
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  const int longer = std::max(w, h);
  if (longer <= m) return image;
  const double s = double(m) / longer;
  // A 4000 × 3000 image with m = 1024 becomes 1024 × 768. The lower bound of 1 keeps a very thin
  // image from losing a side: 4000 × 1 would otherwise round to height 0.
  const int nw = std::max(1, static_cast<int>(std::lround(w * s)));
  const int nh = std::max(1, static_cast<int>(std::lround(h * s)));
  // Separable, one output row at a time: the four source rows blended into one row of the source
  // width, then that row resampled across. No intermediate image of the source's height is made.
  const Taps tx = tapsFor(w, nw), ty = tapsFor(h, nh);
  // Kept as floats so that overshoot and fractions from the vertical pass survive until the
  // horizontal pass is done; only the final value is rounded and clamped.
  std::vector<float> blended(size_t(w) * 3);
  vision::RgbImage out(static_cast<uint32_t>(nw), static_cast<uint32_t>(nh));
  for (int y = 0; y < nh; ++y) {
    const uint8_t* r[4];
    float wt[4];
    for (int k = 0; k < 4; ++k) {
      r[k] = image.pixel(0, static_cast<uint32_t>(ty.index[size_t(y) * 4 + k]));
      wt[k] = static_cast<float>(ty.weight[size_t(y) * 4 + k]);
    }
    for (size_t i = 0; i < size_t(w) * 3; ++i)
      blended[i] = wt[0] * r[0][i] + wt[1] * r[1][i] + wt[2] * r[2][i] + wt[3] * r[3][i];
    uint8_t* dst = out.pixel(0, static_cast<uint32_t>(y));
    for (int x = 0; x < nw; ++x) {
      float acc[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        const float* p = blended.data() + size_t(tx.index[size_t(x) * 4 + k]) * 3;
        const auto wk = static_cast<float>(tx.weight[size_t(x) * 4 + k]);
        acc[0] += wk * p[0];
        acc[1] += wk * p[1];
        acc[2] += wk * p[2];
      }
      for (int c = 0; c < 3; ++c) dst[size_t(x) * 3 + c] = clampByte(acc[c]);
    }
  }
  return out;
}

std::vector<uint8_t> grayscaleBytes(const vision::RgbImage& image) {
  std::vector<uint8_t> out(size_t(image.width) * image.height);
  const uint8_t* p = image.data.data();
  for (size_t i = 0; i < out.size(); ++i, p += 3) out[i] = clampByte(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
  return out;
}

int otsu(const std::vector<uint8_t>& gray) {
  std::array<double, 256> hist{};
  for (uint8_t v : gray) hist[v] += 1;
  const double n = static_cast<double>(gray.size());
  double total = 0;
  for (int i = 0; i < 256; ++i) total += i * hist[i];
  int best = 127;
  double bestScore = -1, count = 0, sum = 0;
  for (int t = 0; t < 256; ++t) {
    count += hist[t];
    // These two tests keep both group means from dividing by zero. An empty image, or one with a
    // single gray level, never reaches the scoring and returns the initial 127.
    if (count == 0) continue;
    if (count == n) break;
    sum += t * hist[t];
    const double m1 = sum / count, m2 = (total - sum) / (n - count);
    // Grows with the balance of the two groups and the distance between their means. The strict
    // comparison below keeps the lowest level among equal scores.
    const double score = count * (n - count) * (m1 - m2) * (m1 - m2);
    if (score > bestScore) {
      best = t;
      bestScore = score;
    }
  }
  return best;
}

std::vector<uint8_t> binarizeDark(const std::vector<uint8_t>& gray, int threshold) {
  std::vector<uint8_t> out(gray.size());
  for (size_t i = 0; i < gray.size(); ++i) out[i] = gray[i] < threshold ? 1 : 0;
  return out;
}

std::vector<uint8_t> dilate(const std::vector<uint8_t>& mask, int width, int height) {
  // Two passes grow each set pixel into a 7 × 7 square, cut at the edges: one at (10, 10) covers 7
  // to 13 on both axes. Separate buffers are needed, because writing into the mask being scanned
  // would make new pixels spread again.
  std::vector<uint8_t> across(mask.size(), 0), down(mask.size(), 0);
  for (int y = 0; y < height; ++y) {
    const size_t row = size_t(y) * width;
    for (int x = 0; x < width; ++x) {
      if (mask[row + x] == 0) continue;
      for (int k = std::max(0, x - 3); k <= std::min(width - 1, x + 3); ++k) across[row + k] = 1;
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (across[size_t(y) * width + x] == 0) continue;
      for (int k = std::max(0, y - 3); k <= std::min(height - 1, y + 3); ++k) down[size_t(k) * width + x] = 1;
    }
  }
  return down;
}

std::optional<Bbox> diffBbox(const std::vector<uint8_t>& current, const std::vector<uint8_t>& prior, int width,
                             int height) {
  // Starts as an inverted box, so right stays -1 when no new ink is found. The edges are
  // inclusive, hence the + 1 in the sizes: left 5 and right 9 give width 5. Ink that has
  // disappeared since the prior does not count.
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    const size_t row = size_t(y) * width;
    for (int x = 0; x < width; ++x) {
      if (current[row + x] == 0 || prior[row + x] != 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  return Bbox{left, top, right - left + 1, bottom - top + 1};
}

std::vector<uint8_t> resizeGray(const std::vector<uint8_t>& gray, int sw, int sh, int dw, int dh) {
  std::vector<uint8_t> out(size_t(dw) * dh);
  for (int y = 0; y < dh; ++y) {
    // The product is taken in 64 bits so that large sizes cannot overflow int. Going from 768 rows
    // to 1024, row 1023 reads source row 767.
    const int sy = std::min(static_cast<int>(int64_t(y) * sh / dh), sh - 1);
    for (int x = 0; x < dw; ++x) {
      const int sx = std::min(static_cast<int>(int64_t(x) * sw / dw), sw - 1);
      out[size_t(y) * dw + x] = gray[size_t(sy) * sw + sx];
    }
  }
  return out;
}

std::vector<uint8_t> encodePng(const vision::RgbImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // The first call, with no buffer, only finds the size needed; the second writes the data and
  // updates size to the bytes written.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.data.data(), 0, nullptr))
    throw std::runtime_error(std::string("encode PNG: ") + png.message);
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.data.data(), 0, nullptr))
    throw std::runtime_error(std::string("encode PNG: ") + png.message);
  out.resize(size);
  return out;
}

std::optional<PhotoPayloadResult> buildPhotoPayloadSync(const std::vector<uint8_t>& photo,
                                                        const std::optional<PhotoBaseline>& prior) {
  vision::RgbImage decoded;
  try {
    decoded = vision::decode_image(photo);
  } catch (const vision::VisionError&) {
    return std::nullopt;
  }
  vision::RgbImage working = resizeToMaxSide(decoded, 1024);
  decoded = {};
  const int W = static_cast<int>(working.width), H = static_cast<int>(working.height);
  std::vector<uint8_t> gray = grayscaleBytes(working);
  int x = 0, y = 0, w = W, h = H;
  if (prior) {
    const bool usable = prior->width > 0 && prior->height > 0 &&
                        prior->gray.size() == size_t(prior->width) * size_t(prior->height);
    if (usable) {
      const std::vector<uint8_t> p = prior->width == W && prior->height == H
                                         ? prior->gray
                                         : resizeGray(prior->gray, prior->width, prior->height, W, H);
      // Each photo gets its own threshold, so a change of lighting between them matters less. The
      // earlier ink is grown by three pixels so that a stroke displaced by no more than that is
      // not taken as new.
      const auto ink = binarizeDark(gray, otsu(gray));
      const auto priorInk = dilate(binarizeDark(p, otsu(p)), W, H);
      const auto box = diffBbox(ink, priorInk, W, H);
      if (!box) return std::nullopt;
      // Drops specks: on a 1024 × 768 page the limit is about 786 pixels of box area, so 28 × 28
      // is ignored and 29 × 28 is kept.
      if (double(box->w) * box->h < 0.001 * W * H) return std::nullopt;
      // Adds a 16-pixel margin on each side, cut at the page edges. A box at x = 100 of width 50
      // becomes x = 84, width 82; at x = 1000 of width 24 on a 1024-wide page, it becomes x = 984,
      // width 40.
      x = std::max(box->x - 16, 0);
      w = std::min(W - x, box->w + 32);
      y = std::max(box->y - 16, 0);
      h = std::min(H - y, box->h + 32);
      if (w < 1 || h < 1) return std::nullopt;
    }
    // A baseline of the wrong length (a damaged one) counts as none: the whole page goes.
  }
  const bool whole = x == 0 && y == 0 && w == W && h == H;
  const vision::RgbImage shown = whole ? resizeToMaxSide(working, 600) : resizeToMaxSide(crop(working, x, y, w, h), 600);
  nlohmann::ordered_json packet;
  packet["image"] = app::encodeBase64(encodePng(shown));
  // The position and region sizes are in working-image pixels, not those of the PNG: a region 900
  // wide is still given as 900 although its picture is shrunk to 600.
  packet["crop_x"] = x;
  packet["crop_y"] = y;
  packet["regions"] = nlohmann::ordered_json::array({{{"x", x}, {"y", y}, {"w", w}, {"h", h}}});
  const std::string text = packet.dump();
  PhotoPayloadResult result;
  result.payload.assign(text.begin(), text.end());
  result.baseline = PhotoBaseline{std::move(gray), W, H};
  return result;
}

async::Task<std::optional<PhotoPayloadResult>> buildPhotoPayload(std::vector<uint8_t> photo,
                                                                  std::optional<PhotoBaseline> prior) {
  return async::runInWorker([photo = std::move(photo), prior = std::move(prior)] {
    return buildPhotoPayloadSync(photo, prior);
  });
}

}  // namespace plumo::capture
