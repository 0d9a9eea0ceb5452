#include "engine/onnx/winograd.h"

#include <algorithm>
#include <vector>

#include "engine/onnx/kernel.h"
#include "engine/onnx/linalg.h"

namespace plumo::onnx::detail {

namespace {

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
  const int64_t tilesH = (s.outHeight + 1) / 2, tilesW = (s.outWidth + 1) / 2, P = tilesH * tilesW;
  // Every element of the two buffers is written before it is read.
  thread_local std::vector<float> vBuffer, mBuffer;
  float* v = scratchOf(vBuffer, 16 * C * P);
  float* m = scratchOf(mBuffer, 16 * K * P);
  // v[e][c][p]: element e of the transformed tile p of channel c. Per row of tiles the four input rows
  // are copied into a zero-padded strip, combined down the columns, then across each tile's columns.
  const int64_t stripW = 2 * tilesW + 2;
  thread_local std::vector<float> stripBuffer;
  float* strip = scratchOf(stripBuffer, 8 * stripW);
  float* rows = strip;               // 4 rows of the padded picture
  float* down = strip + 4 * stripW;  // B^T applied down the columns
  const int64_t copyFrom = std::max<int64_t>(0, -s.padLeft);
  const int64_t copyTo = std::min<int64_t>(s.width, stripW - s.padLeft);
  for (int64_t c = 0; c < C; ++c) {
    const float* plane = x + c * s.height * s.width;
    for (int64_t th = 0; th < tilesH; ++th) {
      for (int i = 0; i < 4; ++i) {
        float* row = rows + i * stripW;
        const int64_t r = th * 2 - s.padTop + i;
        std::fill(row, row + stripW, 0.0f);
        if (r >= 0 && r < s.height && copyTo > copyFrom)
          std::copy(plane + r * s.width + copyFrom, plane + r * s.width + copyTo, row + s.padLeft + copyFrom);
      }
      const float *d0 = rows, *d1 = rows + stripW, *d2 = rows + 2 * stripW, *d3 = rows + 3 * stripW;
      float *t0 = down, *t1 = down + stripW, *t2 = down + 2 * stripW, *t3 = down + 3 * stripW;
      for (int64_t j = 0; j < stripW; ++j) {
        t0[j] = d0[j] - d2[j];
        t1[j] = d1[j] + d2[j];
        t2[j] = d2[j] - d1[j];
        t3[j] = d1[j] - d3[j];
      }
      const int64_t p0 = th * tilesW;
      for (int i = 0; i < 4; ++i) {
        const float* __restrict t = down + i * stripW;
        float* __restrict v0 = v + ((i * 4 + 0) * C + c) * P + p0;
        float* __restrict v1 = v + ((i * 4 + 1) * C + c) * P + p0;
        float* __restrict v2 = v + ((i * 4 + 2) * C + c) * P + p0;
        float* __restrict v3 = v + ((i * 4 + 3) * C + c) * P + p0;
        for (int64_t tw = 0; tw < tilesW; ++tw) {
          const float a0 = t[2 * tw], a1 = t[2 * tw + 1], a2 = t[2 * tw + 2], a3 = t[2 * tw + 3];
          v0[tw] = a0 - a2;
          v1[tw] = a1 + a2;
          v2[tw] = a2 - a1;
          v3[tw] = a1 - a3;
        }
      }
    }
  }
  for (int64_t e = 0; e < 16; ++e)
    sgemm(false, false, K, P, C, 1.0f, u + e * K * C, C, v + e * C * P, P, 0.0f, m + e * K * P, P);
  // Y = A^T m A per tile, a row of tiles at a time: each of the 16 planes is contiguous along the row.
  // With pooling each tile is one pooling window and gives its largest value.
  thread_local std::vector<float> outBuffer;
  float* outRows = scratchOf(outBuffer, 4 * tilesW);
  const int64_t poolH = s.outHeight / 2, poolW = s.outWidth / 2;
  for (int64_t k = 0; k < K; ++k) {
    const float b = o.bias ? o.bias[k] : 0.0f;
    float* out = o.pool ? y + k * poolH * poolW : y + k * s.outHeight * s.outWidth;
    for (int64_t th = 0; th < (o.pool ? poolH : tilesH); ++th) {
      const int64_t p0 = th * tilesW;
      const float* base = m + k * P + p0;  // plane e of this row of tiles at base + e * K * P
      const int64_t KP = K * P;
      const float *__restrict q0 = base, *__restrict q1 = base + KP, *__restrict q2 = base + 2 * KP,
                  *__restrict q3 = base + 3 * KP, *__restrict q4 = base + 4 * KP, *__restrict q5 = base + 5 * KP,
                  *__restrict q6 = base + 6 * KP, *__restrict q7 = base + 7 * KP, *__restrict q8 = base + 8 * KP,
                  *__restrict q9 = base + 9 * KP, *__restrict q10 = base + 10 * KP, *__restrict q11 = base + 11 * KP,
                  *__restrict q12 = base + 12 * KP, *__restrict q13 = base + 13 * KP,
                  *__restrict q14 = base + 14 * KP, *__restrict q15 = base + 15 * KP;
      float* __restrict top = outRows;
      float* __restrict bottom = outRows + 2 * tilesW;
      // Column sums first (A^T down), then across each tile (A^T across), as plain streams.
      for (int64_t tw = 0; tw < tilesW; ++tw) {
        const float a0 = q0[tw] + q4[tw] + q8[tw], a1 = q1[tw] + q5[tw] + q9[tw];
        const float a2 = q2[tw] + q6[tw] + q10[tw], a3 = q3[tw] + q7[tw] + q11[tw];
        const float b0 = q4[tw] - q8[tw] - q12[tw], b1 = q5[tw] - q9[tw] - q13[tw];
        const float b2 = q6[tw] - q10[tw] - q14[tw], b3 = q7[tw] - q11[tw] - q15[tw];
        top[2 * tw] = a0 + a1 + a2 + b;
        top[2 * tw + 1] = a1 - a2 - a3 + b;
        bottom[2 * tw] = b0 + b1 + b2 + b;
        bottom[2 * tw + 1] = b1 - b2 - b3 + b;
      }
      if (o.relu)
        for (int64_t i = 0; i < 4 * tilesW; ++i) outRows[i] = outRows[i] > 0 ? outRows[i] : 0.0f;
      if (o.pool) {
        // NaN wins, as in MaxPool; after a Relu none is left.
        float* __restrict d = out + th * poolW;
        for (int64_t pw = 0; pw < poolW; ++pw) {
          float best = top[2 * pw];
          const float c1 = top[2 * pw + 1], c2 = bottom[2 * pw], c3 = bottom[2 * pw + 1];
          best = (c1 > best || c1 != c1) ? c1 : best;
          best = (c2 > best || c2 != c2) ? c2 : best;
          best = (c3 > best || c3 != c3) ? c3 : best;
          d[pw] = best;
        }
        continue;
      }
      const int64_t oh = th * 2;
      std::copy(top, top + s.outWidth, out + oh * s.outWidth);
      if (oh + 1 < s.outHeight) std::copy(bottom, bottom + s.outWidth, out + (oh + 1) * s.outWidth);
    }
  }
  releaseScratch(vBuffer);
  releaseScratch(mBuffer);
  releaseScratch(stripBuffer);
  releaseScratch(outBuffer);
}

}  // namespace plumo::onnx::detail
