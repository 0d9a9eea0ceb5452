#include "engine/onnx/winograd.h"

#include <algorithm>
#include <vector>

#include "engine/onnx/kernel.h"
#include "engine/onnx/linalg.h"

#define PLUMO_WINOGRAD_NS plumo::onnx::detail::baseline
#include "engine/onnx/winograd_transforms.inc"

namespace plumo::onnx::detail {

namespace avx2 {
void winogradInput2(const WinogradShape& s, const float* x, int64_t th0, int64_t th1, float* v, int64_t planeStride,
                    float* strip);
void winogradOutput2(const WinogradShape& s, const float* m, int64_t planeStride, int64_t th0, int64_t th1,
                     const WinogradOutput& o, float* y, float* work);
void winogradInput4(const WinogradShape& s, const float* x, int64_t th0, int64_t th1, float* v, int64_t planeStride,
                    float* strip);
void winogradOutput4(const WinogradShape& s, const float* m, int64_t planeStride, int64_t th0, int64_t th1,
                     const WinogradOutput& o, float* y, float* work);
}  // namespace avx2

namespace {

const bool hasAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");

// U = G g G^T for one 3x3 filter, in double so that F(4x4)'s thirds and fifteenths are rounded once.
// F(2x2): G = [1 0 0; 1/2 1/2 1/2; 1/2 -1/2 1/2; 0 0 1]. F(4x4), the points of winograd_transforms.inc:
constexpr double kG4[6][3] = {{1, 0, 0},
                              {1.0 / 3, 1.0 / 3, 1.0 / 3},
                              {-1.0 / 3, 1.0 / 3, -1.0 / 3},
                              {-16.0 / 15, -8.0 / 15, -4.0 / 15},
                              {1.0 / 15, -2.0 / 15, 4.0 / 15},
                              {0, 0, 1}};
constexpr double kG2[4][3] = {{1, 0, 0}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0, 0, 1}};

template <int n>
void filterTransform(const double (&gm)[n][3], const float* g, float* u) {
  double t[n][3];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = gm[i][0] * g[j] + gm[i][1] * g[3 + j] + gm[i][2] * g[6 + j];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      u[i * n + j] = static_cast<float>(t[i][0] * gm[j][0] + t[i][1] * gm[j][1] + t[i][2] * gm[j][2]);
}

bool fourByFour(int64_t channels) { return channels <= kWinograd4Channels; }

}  // namespace

bool winogradSuits(const WinogradShape& s) {
  return s.channels >= 8 && s.filters >= 8 && s.outHeight >= 4 && s.outWidth >= 4;
}

int64_t winogradPlanes(int64_t channels) { return fourByFour(channels) ? 36 : 16; }

void winogradFilters(const float* w, int64_t K, int64_t C, float* u) {
  // u[e][k][c]: element e of the transformed filter (k, c).
  const int64_t planes = winogradPlanes(C);
  for (int64_t k = 0; k < K; ++k)
    for (int64_t c = 0; c < C; ++c) {
      float t[36];
      fourByFour(C) ? filterTransform(kG4, w + (k * C + c) * 9, t) : filterTransform(kG2, w + (k * C + c) * 9, t);
      for (int64_t e = 0; e < planes; ++e) u[(e * K + k) * C + c] = t[e];
    }
}

void winogradConv3x3(const WinogradShape& s, const float* x, const float* u, const WinogradOutput& o, float* y) {
  const int64_t C = s.channels, K = s.filters;
  const bool four = fourByFour(C);
  const int64_t side = four ? 4 : 2, planes = winogradPlanes(C);
  const int64_t tilesH = (s.outHeight + side - 1) / side, tilesW = (s.outWidth + side - 1) / side;
  // A few rows of tiles at a time, so that the transformed tiles and the products stay in cache
  // between the transforms and the GEMMs.
  constexpr int64_t kTilesPerBlock = 64;
  const int64_t rowsPerBlock = std::max<int64_t>(1, kTilesPerBlock / tilesW), most = rowsPerBlock * tilesW;
  // The planes of each buffer lie a little more than a multiple of 4 KiB apart, so that the
  // transforms' streams do not fight over the same cache sets. Every element is written before it
  // is read.
  const int64_t vStride = C * most + 16, mStride = K * most + 16;
  const int64_t strip = four ? (rowsPerBlock + 1) * (48 * tilesW + 16 * ((tilesW + 7) / 8 * 8) + 32) + 48
                             : 8 * (2 * tilesW + 2) + 2 * (tilesW + 1);
  thread_local std::vector<float> vBuffer, mBuffer, workBuffer;
  float* v = scratchOf(vBuffer, planes * vStride);
  float* m = scratchOf(mBuffer, planes * mStride);
  float* work = scratchOf(workBuffer, std::max(strip, (four ? 40 : 12) * most));
  auto input = four ? (hasAvx2 ? avx2::winogradInput4 : baseline::winogradInput4)
                    : (hasAvx2 ? avx2::winogradInput2 : baseline::winogradInput2);
  auto output = four ? (hasAvx2 ? avx2::winogradOutput4 : baseline::winogradOutput4)
                     : (hasAvx2 ? avx2::winogradOutput2 : baseline::winogradOutput2);
  for (int64_t th0 = 0; th0 < tilesH; th0 += rowsPerBlock) {
    const int64_t th1 = std::min(tilesH, th0 + rowsPerBlock), P = (th1 - th0) * tilesW;
    input(s, x, th0, th1, v, vStride, work);
    for (int64_t e = 0; e < planes; ++e)
      sgemm(false, false, K, P, C, 1.0f, u + e * K * C, C, v + e * vStride, P, 0.0f, m + e * mStride, P);
    output(s, m, mStride, th0, th1, o, y, work);
  }
  releaseScratch(vBuffer);
  releaseScratch(mBuffer);
  releaseScratch(workBuffer);
}

}  // namespace plumo::onnx::detail
