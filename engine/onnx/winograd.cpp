#include "engine/onnx/winograd.h"

#include <algorithm>
#include <vector>

#include "engine/onnx/kernel.h"
#include "engine/onnx/linalg.h"

#define PLUMO_WINOGRAD_NS plumo::onnx::detail::baseline
#include "engine/onnx/winograd_transforms.inc"

namespace plumo::onnx::detail {

namespace avx2 {
void winogradInput(const WinogradShape& s, const float* x, int64_t th0, int64_t th1, float* v, int64_t planeStride,
                   float* strip);
void winogradOutput(const WinogradShape& s, const float* m, int64_t planeStride, int64_t th0, int64_t th1,
                    const WinogradOutput& o, float* y, float* work);
}  // namespace avx2

namespace {

const bool hasAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");

// U = G g G^T for one 3x3 filter, G = [1 0 0; 1/2 1/2 1/2; 1/2 -1/2 1/2; 0 0 1].
void filterTransform(const float* g, float u[16]) {
  float t[4][3];
  for (int j = 0; j < 3; ++j) {
    float a = g[j], b = g[3 + j], c = g[6 + j];
    t[0][j] = a;
    t[1][j] = 0.5f * (a + b + c);
    t[2][j] = 0.5f * (a - b + c);
    t[3][j] = c;
  }
  for (int i = 0; i < 4; ++i) {
    float a = t[i][0], b = t[i][1], c = t[i][2];
    u[i * 4 + 0] = a;
    u[i * 4 + 1] = 0.5f * (a + b + c);
    u[i * 4 + 2] = 0.5f * (a - b + c);
    u[i * 4 + 3] = c;
  }
}

}  // namespace

bool winogradSuits(const WinogradShape& s) {
  return s.channels >= 8 && s.filters >= 8 && s.outHeight >= 4 && s.outWidth >= 4;
}

void winogradFilters(const float* w, int64_t K, int64_t C, float* u) {
  // u[e][k][c]: element e of the transformed filter (k, c).
  for (int64_t k = 0; k < K; ++k)
    for (int64_t c = 0; c < C; ++c) {
      float t[16];
      filterTransform(w + (k * C + c) * 9, t);
      for (int e = 0; e < 16; ++e) u[(e * K + k) * C + c] = t[e];
    }
}

void winogradConv3x3(const WinogradShape& s, const float* x, const float* u, const WinogradOutput& o, float* y) {
  const int64_t C = s.channels, K = s.filters;
  const int64_t tilesH = (s.outHeight + 1) / 2, tilesW = (s.outWidth + 1) / 2;
  // A few rows of tiles at a time, so that the transformed tiles and the products stay in cache
  // between the transforms and the GEMMs.
  constexpr int64_t kTilesPerBlock = 64;
  const int64_t rowsPerBlock = std::max<int64_t>(1, kTilesPerBlock / tilesW), most = rowsPerBlock * tilesW;
  // The 16 planes of each buffer lie a little more than a multiple of 4 KiB apart, so that the
  // transforms' 16 streams do not fight over the same cache sets. Every element is written before it
  // is read.
  const int64_t vStride = C * most + 16, mStride = K * most + 16;
  thread_local std::vector<float> vBuffer, mBuffer, workBuffer;
  float* v = scratchOf(vBuffer, 16 * vStride);
  float* m = scratchOf(mBuffer, 16 * mStride);
  float* work = scratchOf(workBuffer, std::max(8 * (2 * tilesW + 2) + 2 * (tilesW + 1), 12 * most));
  for (int64_t th0 = 0; th0 < tilesH; th0 += rowsPerBlock) {
    const int64_t th1 = std::min(tilesH, th0 + rowsPerBlock), P = (th1 - th0) * tilesW;
    hasAvx2 ? avx2::winogradInput(s, x, th0, th1, v, vStride, work)
            : baseline::winogradInput(s, x, th0, th1, v, vStride, work);
    for (int64_t e = 0; e < 16; ++e)
      sgemm(false, false, K, P, C, 1.0f, u + e * K * C, C, v + e * vStride, P, 0.0f, m + e * mStride, P);
    hasAvx2 ? avx2::winogradOutput(s, m, mStride, th0, th1, o, y, work)
            : baseline::winogradOutput(s, m, mStride, th0, th1, o, y, work);
  }
  releaseScratch(vBuffer);
  releaseScratch(mBuffer);
  releaseScratch(workBuffer);
}

}  // namespace plumo::onnx::detail
