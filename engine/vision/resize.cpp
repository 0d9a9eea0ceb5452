#include "engine/vision/resize.h"

#include <algorithm>
#include <cmath>

namespace plumo::vision {

namespace {

struct Taps {
  uint32_t start = 0;
  std::vector<float> weights;  // normalised
};

// Filter taps of every output position along one axis.
std::vector<Taps> tapsFor(uint32_t in, uint32_t out) {
  std::vector<Taps> taps(out);
  const double ratio = double(in) / double(out);
  const double scale = std::max(1.0, ratio);
  const double support = scale;  // triangle of radius 1, widened
  for (uint32_t i = 0; i < out; ++i) {
    double centre = (i + 0.5) * ratio;
    int64_t left = std::max<int64_t>(0, int64_t(std::floor(centre - support)));
    int64_t right = std::min<int64_t>(in, int64_t(std::ceil(centre + support)));
    Taps& t = taps[i];
    t.start = uint32_t(left);
    double sum = 0;
    std::vector<double> w;
    for (int64_t j = left; j < right; ++j) {
      double d = std::abs((double(j) + 0.5 - centre) / scale);
      double v = d < 1.0 ? 1.0 - d : 0.0;
      w.push_back(v);
      sum += v;
    }
    if (sum <= 0) {  // cannot happen for out ≤ in or a plain enlargement; keep the nearest pixel
      w.assign(1, 1.0);
      t.start = uint32_t(std::clamp<int64_t>(int64_t(centre), 0, int64_t(in) - 1));
      sum = 1;
    }
    for (double v : w) t.weights.push_back(float(v / sum));
  }
  return taps;
}

}  // namespace

std::vector<uint8_t> resize_triangle(const uint8_t* src, uint32_t src_w, uint32_t src_h, uint32_t channels,
                                     uint32_t width, uint32_t height) {
  std::vector<uint8_t> out(size_t(width) * height * channels);
  if (width == 0 || height == 0 || src_w == 0 || src_h == 0) return out;
  const size_t inRow = size_t(src_w) * channels;
  std::vector<Taps> vt = tapsFor(src_h, height), ht = tapsFor(src_w, width);
  // One intermediate row at a time: the vertical pass of an output row, then its horizontal pass.
  std::vector<float> mid(inRow);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(mid.begin(), mid.end(), 0.0f);
    float* m = mid.data();
    const Taps& t = vt[y];
    for (size_t k = 0; k < t.weights.size(); ++k) {
      const uint8_t* s = src + size_t(t.start + k) * inRow;
      const float w = t.weights[k];
      for (size_t i = 0; i < inRow; ++i) m[i] += w * float(s[i]);
    }
    uint8_t* o = out.data() + size_t(y) * width * channels;
    for (uint32_t x = 0; x < width; ++x) {
      const Taps& h = ht[x];
      for (uint32_t c = 0; c < channels; ++c) {
        float acc = 0;
        const float* q = m + size_t(h.start) * channels + c;
        for (size_t k = 0; k < h.weights.size(); ++k) acc += h.weights[k] * q[k * channels];
        const float r = acc + 0.5f;  // acc ≥ 0: nearest, halves up
        o[size_t(x) * channels + c] = r >= 255.0f ? 255 : r <= 0.0f ? 0 : uint8_t(r);
      }
    }
  }
  return out;
}

RgbImage resize_rgb(const RgbImage& src, uint32_t width, uint32_t height) {
  RgbImage out;
  out.width = width;
  out.height = height;
  out.data = resize_triangle(src.data.data(), src.width, src.height, 3, width, height);
  return out;
}

GrayImage resize_gray(const GrayImage& src, uint32_t width, uint32_t height) {
  GrayImage out;
  out.width = width;
  out.height = height;
  out.data = resize_triangle(src.data.data(), src.width, src.height, 1, width, height);
  return out;
}

}  // namespace plumo::vision
