#include "engine/vision/keypoints.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

namespace plumo::vision {

namespace {

constexpr int kCircle[16][2] = {{0, -3}, {1, -3}, {2, -2}, {3, -1}, {3, 0},  {3, 1},   {2, 2},   {1, 3},
                                {0, 3},  {-1, 3}, {-2, 2}, {-3, 1}, {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}};
constexpr int kThreshold = 15;

struct Pattern {
  std::array<std::array<int32_t, 4>, 256> tests;
};

// The same fixed pattern for every frame of the process, made once even under concurrent first use.
const Pattern& pattern() {
  static Pattern p;
  static std::once_flag once;
  std::call_once(once, [] {
    std::mt19937 gen(0x9E3779B9u);
    for (auto& t : p.tests)
      for (int32_t& v : t) v = int32_t((uint64_t(gen()) * 31u) >> 32) - 15;
  });
  return p;
}

// 9 contiguous circle pixels all brighter than p + t or all darker than p − t.
bool isCorner(const int* ring, int p, int t) {
  int brighter = 0, darker = 0;
  for (int k = 0; k < 25; ++k) {  // once round plus 9 to cover runs across the start
    int v = ring[k & 15];
    if (v > p + t) {
      if (++brighter >= 9) return true;
      darker = 0;
    } else if (v < p - t) {
      if (++darker >= 9) return true;
      brighter = 0;
    } else {
      brighter = darker = 0;
    }
  }
  return false;
}

// Away from the edges no tap is clamped, so those loops run wide; each pixel sums its taps in the
// same order as at the edges. The wide clone is picked at load time where it runs.
__attribute__((target_clones("avx2", "default"))) GrayImage blurred(const GrayImage& g) {
  constexpr double sigma = 1.5;
  float k[7];
  float sum = 0;
  for (int j = -3; j <= 3; ++j) {
    k[j + 3] = float(std::exp(-(j * j) / (2 * sigma * sigma)) / (std::sqrt(2 * M_PI) * sigma));
    sum += k[j + 3];
  }
  for (float& v : k) v /= sum;
  const int W = int(g.width), H = int(g.height);
  GrayImage tmp(g.width, g.height), out(g.width, g.height);
  auto clampedRow = [&](int y, int x) {
    float acc = 0;
    for (int j = -3; j <= 3; ++j) acc += k[j + 3] * g.data[size_t(y) * W + std::clamp(x + j, 0, W - 1)];
    tmp.data[size_t(y) * W + x] = uint8_t(std::clamp(acc, 0.0f, 255.0f));
  };
  for (int y = 0; y < H; ++y) {
    const uint8_t* row = g.data.data() + size_t(y) * W;
    uint8_t* o = tmp.data.data() + size_t(y) * W;
    const int inner0 = std::min(3, W), inner1 = std::max(inner0, W - 3);
    for (int x = 0; x < inner0; ++x) clampedRow(y, x);
    for (int x = inner0; x < inner1; ++x) {
      float acc = 0;
      for (int j = -3; j <= 3; ++j) acc += k[j + 3] * row[x + j];
      o[x] = uint8_t(std::clamp(acc, 0.0f, 255.0f));
    }
    for (int x = inner1; x < W; ++x) clampedRow(y, x);
  }
  for (int y = 0; y < H; ++y) {
    uint8_t* o = out.data.data() + size_t(y) * W;
    if (y >= 3 && y + 3 < H) {
      const uint8_t* c = tmp.data.data() + size_t(y) * W;
      for (int x = 0; x < W; ++x) {
        float acc = 0;
        for (int j = -3; j <= 3; ++j) acc += k[j + 3] * c[ptrdiff_t(j) * W + x];
        o[x] = uint8_t(std::clamp(acc, 0.0f, 255.0f));
      }
      continue;
    }
    for (int x = 0; x < W; ++x) {
      float acc = 0;
      for (int j = -3; j <= 3; ++j) acc += k[j + 3] * tmp.data[size_t(std::clamp(y + j, 0, H - 1)) * W + x];
      o[x] = uint8_t(std::clamp(acc, 0.0f, 255.0f));
    }
  }
  return out;
}

}  // namespace

namespace {

// The quick reject of a row: a run of 9 covers at least two of the four compass points, on the same
// side. Branch-free, so it runs wide; the full test sees only what passes.
__attribute__((target_clones("avx2", "default"))) void compassPass(const uint8_t* c, int width, int W,
                                                                   uint8_t* pass) {
  for (int x = 0; x < width; ++x) {
    const int p = c[x];
    const int north = c[x - 3 * W], east = c[x + 3], south = c[x + 3 * W], west = c[x - 3];
    const int n = (north > p + kThreshold) + (east > p + kThreshold) + (south > p + kThreshold) + (west > p + kThreshold);
    const int s = (north < p - kThreshold) + (east < p - kThreshold) + (south < p - kThreshold) + (west < p - kThreshold);
    pass[x] = (n >= 2) | (s >= 2);
  }
}

}  // namespace

std::vector<Corner> fast_corners(const GrayImage& luma) {
  std::vector<Corner> corners;
  const int W = int(luma.width), H = int(luma.height);
  if (W < 7 || H < 7) return corners;
  int offsets[16];
  for (int k = 0; k < 16; ++k) offsets[k] = kCircle[k][1] * W + kCircle[k][0];
  const uint8_t* d = luma.data.data();
  int ring[16];
  std::vector<uint8_t> pass(size_t(W - 6));
  for (int y = 3; y < H - 3; ++y) {
    compassPass(d + size_t(y) * W + 3, W - 6, W, pass.data());
    for (int x = 3; x < W - 3; ++x) {
      if (!pass[size_t(x - 3)]) continue;
      const uint8_t* c = d + size_t(y) * W + x;
      const int p = *c;
      for (int k = 0; k < 16; ++k) ring[k] = c[offsets[k]];
      if (!isCorner(ring, p, kThreshold)) continue;
      int lo = kThreshold, hi = 255;  // corner at lo; find the largest such t
      if (isCorner(ring, p, 255)) {
        lo = 255;
      } else {
        while (hi - lo > 1) {
          int mid = (lo + hi) / 2;
          (isCorner(ring, p, mid) ? lo : hi) = mid;
        }
      }
      corners.push_back({uint32_t(x), uint32_t(y), float(lo)});
    }
  }
  return corners;
}

Keypoints detect_keypoints(const RgbImage& picture) {
  Keypoints out;
  if (picture.width < 33 || picture.height < 33) return out;
  GrayImage luma = luma_of(picture);
  std::vector<Corner> corners = fast_corners(luma);
  if (corners.empty()) return out;
  std::stable_sort(corners.begin(), corners.end(), [](const Corner& a, const Corner& b) { return a.score > b.score; });
  if (corners.size() > kMaxCorners) corners.resize(kMaxCorners);
  GrayImage blur = blurred(luma);
  const Pattern& pat = pattern();
  const uint32_t W = picture.width, H = picture.height;
  for (const Corner& c : corners) {
    if (c.x < 16 || c.y < 16 || c.x > W - 17 || c.y > H - 17) continue;
    Descriptor desc{};
    for (size_t j = 0; j < 256; ++j) {
      const auto& t = pat.tests[j];
      uint8_t a = blur.data[size_t(int32_t(c.y) + t[1]) * W + size_t(int32_t(c.x) + t[0])];
      uint8_t b = blur.data[size_t(int32_t(c.y) + t[3]) * W + size_t(int32_t(c.x) + t[2])];
      if (a < b) desc[j / 8] |= uint8_t(1u << (j % 8));
    }
    out.points.push_back({float(c.x), float(c.y)});
    out.descriptors.push_back(desc);
  }
  return out;
}

}  // namespace plumo::vision
