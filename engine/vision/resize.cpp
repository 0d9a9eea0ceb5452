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

// The vertical pass of one output row, over blocks short enough to stay in the first-level cache;
// each element still sums its taps in order. The wide clone is picked at load time where it runs.
__attribute__((target_clones("avx2", "default"))) void verticalInto(const uint8_t* src, size_t inRow, const Taps& t,
                                                                     float* __restrict m) {
  constexpr size_t kBlock = 2048;
  const size_t taps = t.weights.size();
  for (size_t b = 0; b < inRow; b += kBlock) {
    const size_t n = std::min(kBlock, inRow - b);
    float* __restrict mb = m + b;
    const uint8_t* __restrict s = src + size_t(t.start) * inRow + b;
    const float w0 = t.weights[0];
    for (size_t i = 0; i < n; ++i) mb[i] = 0.0f + w0 * float(s[i]);
    for (size_t k = 1; k < taps; ++k) {
      s += inRow;
      const float w = t.weights[k];
      for (size_t i = 0; i < n; ++i) mb[i] += w * float(s[i]);
    }
  }
}

uint8_t rounded(float acc) {
  const float r = acc + 0.5f;  // acc ≥ 0: nearest, halves up
  return r >= 255.0f ? 255 : r <= 0.0f ? 0 : uint8_t(r);
}

// The horizontal pass of one row; each channel sums its taps in order, whatever the layout.
template <uint32_t C>
void horizontalInto(const float* m, const std::vector<Taps>& ht, uint8_t* o) {
  for (const Taps& h : ht) {
    float acc[C] = {};
    const float* q = m + size_t(h.start) * C;
    for (size_t k = 0; k < h.weights.size(); ++k, q += C)
      for (uint32_t c = 0; c < C; ++c) acc[c] += h.weights[k] * q[c];
    for (uint32_t c = 0; c < C; ++c) *o++ = rounded(acc[c]);
  }
}

void horizontalInto(const float* m, const std::vector<Taps>& ht, uint8_t* o, uint32_t channels) {
  for (const Taps& h : ht)
    for (uint32_t c = 0; c < channels; ++c) {
      float acc = 0;
      const float* q = m + size_t(h.start) * channels + c;
      for (size_t k = 0; k < h.weights.size(); ++k) acc += h.weights[k] * q[k * channels];
      *o++ = rounded(acc);
    }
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
    float* m = mid.data();
    verticalInto(src, inRow, vt[y], m);
    uint8_t* o = out.data() + size_t(y) * width * channels;
    switch (channels) {
      case 1: horizontalInto<1>(m, ht, o); break;
      case 3: horizontalInto<3>(m, ht, o); break;
      default: horizontalInto(m, ht, o, channels); break;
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
