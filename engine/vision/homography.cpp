/*
 * Fits homographies to point pairs, carries points and boxes through them, and uses them to
 * straighten a quadrilateral of a picture. warp_jpeg decodes, calls warp_image and encodes;
 * warp_image fits output corners to picture corners with homography_dlt, samples the picture for
 * the output pixels and turns the result with rotate. homography_through solves the four-pair case
 * by elimination. The fits report failure as an empty optional, while crops and warps throw
 * VisionError.
 */
#include "engine/vision/homography.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <Eigen/Dense>

namespace plumo::vision {

namespace {

// Casting a NaN or out-of-range double to int32_t is undefined, so those cases are settled first:
// 3e9 becomes 2147483647.
int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

std::string bracketed(const TextBox& r) {
  return "[" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.width) + ", " +
         std::to_string(r.height) + "]";
}

// floor for a value in [−1, 2³¹), without a library call.
int64_t floorOf(float v) {
  // The cast truncates toward zero, which is too high for negative fractions: −0.5 gives 0, and 0
  // > −0.5 takes it down to −1.
  const int64_t t = int64_t(v);
  return float(t) > v ? t - 1 : t;
}

// Rounded half away from zero and limited to 0..255, without a library call per channel.
uint8_t channelOf(float v) {
  // Negated so that NaN also ends as 0.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  int i = int(v);
  return uint8_t(v - float(i) >= 0.5f ? i + 1 : i);  // v − i is exact here
}

RgbImage rotate(const RgbImage& in, uint32_t turns) {
  // Only the low two bits count, so 5 turns act as 1.
  turns &= 3u;
  if (turns == 0) return in;
  const uint32_t W = in.width, H = in.height;
  RgbImage out = turns == 2 ? RgbImage(W, H) : RgbImage(H, W);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      uint32_t ox, oy;
      if (turns == 1) {  // clockwise: (x, y) → (H − 1 − y, x)
        ox = H - 1 - y;
        oy = x;
      } else if (turns == 2) {
        ox = W - 1 - x;
        oy = H - 1 - y;
      } else {  // counter-clockwise: (x, y) → (y, W − 1 − x)
        ox = y;
        oy = W - 1 - x;
      }
      std::copy_n(in.pixel(x, y), 3, out.pixel(ox, oy));
    }
  return out;
}

}  // namespace

std::optional<Mat3> homography_dlt(std::span<const Point2f> src, std::span<const Point2f> dst) {
  if (src.size() != dst.size() || src.size() < 4) return std::nullopt;
  // Each pair gives two rows whose product with the exact solution is zero. Summing their outer
  // products keeps the system at 9 × 9 however many pairs come in.
  Eigen::Matrix<double, 9, 9> m = Eigen::Matrix<double, 9, 9>::Zero();
  for (size_t i = 0; i < src.size(); ++i) {
    const double x = src[i].x, y = src[i].y, u = dst[i].x, v = dst[i].y;
    Eigen::Matrix<double, 9, 1> a, b;
    a << -x, -y, -1, 0, 0, 0, u * x, u * y, u;
    b << 0, 0, 0, -x, -y, -1, v * x, v * y, v;
    m.noalias() += a * a.transpose();
    m.noalias() += b * b.transpose();
  }
  if (!m.allFinite()) return std::nullopt;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 9, 9>> solver(m);
  if (solver.info() != Eigen::Success) return std::nullopt;
  // The unit vector with the smallest sum of squared residuals belongs to the smallest eigenvalue.
  // Its scale is free, so dividing by h(8) makes m8 equal 1; a vanishing h(8) allows no such form.
  Eigen::Matrix<double, 9, 1> h = solver.eigenvectors().col(0);  // eigenvalues come in increasing order
  if (std::abs(h(8)) < 1e-12) return std::nullopt;
  Mat3 out;
  for (int k = 0; k < 9; ++k) out[size_t(k)] = h(k) / h(8);
  return out;
}

std::optional<Mat3> homography_through(const Point2f (&src)[4], const Point2f (&dst)[4]) {
  double a[8][9];  // the two rows of each pair, right-hand side last
  double largest = 0;
  for (int i = 0; i < 4; ++i) {
    const double x = src[i].x, y = src[i].y, u = dst[i].x, v = dst[i].y;
    // From u * (h6 x + h7 y + 1) = h0 x + h1 y + h2, with the unknowns moved left and u alone on
    // the right; v likewise.
    const double r0[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u}, r1[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
    for (int k = 0; k < 9; ++k) {
      a[2 * i][k] = r0[k];
      a[2 * i + 1][k] = r1[k];
      if (k < 8) largest = std::max({largest, std::abs(r0[k]), std::abs(r1[k])});
    }
  }
  if (!std::isfinite(largest) || largest == 0) return std::nullopt;
  for (int c = 0; c < 8; ++c) {
    // Row swaps are needed: a pair with src (0, 0) gives rows that start with 0, which cannot be
    // divided by.
    int pivot = c;
    for (int r = c + 1; r < 8; ++r)
      if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
    // Relative to the largest coefficient, so the test follows the size of the coordinates: with
    // 1000 the limit is 1e-9. A pair given twice leaves a zero row and is refused here.
    if (std::abs(a[pivot][c]) < 1e-12 * largest) return std::nullopt;
    if (pivot != c)
      for (int k = c; k < 9; ++k) std::swap(a[c][k], a[pivot][k]);
    for (int r = c + 1; r < 8; ++r) {
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < 9; ++k) a[r][k] -= f * a[c][k];
    }
  }
  Mat3 h;
  h[8] = 1;
  // Back substitution: row 7 holds only h[7], and each row above uses the values already found.
  for (int c = 7; c >= 0; --c) {
    double v = a[c][8];
    for (int k = c + 1; k < 8; ++k) v -= a[c][k] * h[size_t(k)];
    h[size_t(c)] = v / a[c][c];
  }
  for (double v : h)
    if (!std::isfinite(v)) return std::nullopt;
  return h;
}

Point2f project(const Mat3& m, Point2f p) {
  const double x = p.x, y = p.y;
  const double w = m[6] * x + m[7] * y + m[8];
  if (std::abs(w) < 1e-9) return p;
  return {float((m[0] * x + m[1] * y + m[2]) / w), float((m[3] * x + m[4] * y + m[5]) / w)};
}

TextBox map_rect(const TextBox& r, const Mat3& m) {
  const int32_t right = int32_t(uint32_t(r.left) + uint32_t(r.width));  // 32-bit sums, wrapping as integers do
  const int32_t bottom = int32_t(uint32_t(r.top) + uint32_t(r.height));
  const double cx[4] = {double(r.left), double(right), double(right), double(r.left)};
  const double cy[4] = {double(r.top), double(r.top), double(bottom), double(bottom)};
  float minX = std::numeric_limits<float>::infinity(), minY = minX;
  float maxX = -std::numeric_limits<float>::infinity(), maxY = maxX;
  for (int k = 0; k < 4; ++k) {
    const double w = m[6] * cx[k] + m[7] * cy[k] + m[8];
    float px, py;
    if (std::abs(w) < 1e-9) {
      px = float(cx[k]);
      py = float(cy[k]);
    } else {
      px = float((m[0] * cx[k] + m[1] * cy[k] + m[2]) / w);
      py = float((m[3] * cx[k] + m[4] * cy[k] + m[5]) / w);
    }
    // NaN coordinates are left out. If all are NaN the limits stay infinite, and the clamping
    // below yields left 2147483647 and width 1.
    if (!std::isnan(px)) minX = std::min(minX, px), maxX = std::max(maxX, px);
    if (!std::isnan(py)) minY = std::min(minY, py), maxY = std::max(maxY, py);
  }
  TextBox out;
  out.left = saturate(std::floor(double(minX)));
  out.top = saturate(std::floor(double(minY)));
  out.width = std::max<int32_t>(1, saturate(std::ceil(double(maxX - minX))));
  out.height = std::max<int32_t>(1, saturate(std::ceil(double(maxY - minY))));
  return out;
}

RgbImage crop_roi(const RgbImage& picture, const TextBox& r) {
  // Negative values must be refused before the uint32_t casts below, which would turn them into
  // huge offsets.
  if (r.left < 0 || r.top < 0 || r.width <= 0 || r.height <= 0) throw VisionError("invalid roi: " + bracketed(r));
  // 64-bit sums, because left 2147483647 with width 1 would overflow an int32_t.
  if (int64_t(r.left) + r.width > int64_t(picture.width) || int64_t(r.top) + r.height > int64_t(picture.height))
    throw VisionError("roi out of bounds: " + bracketed(r) + " on " + std::to_string(picture.width) + "x" +
                      std::to_string(picture.height));
  RgbImage out(uint32_t(r.width), uint32_t(r.height));
  for (int32_t y = 0; y < r.height; ++y)
    std::copy_n(picture.pixel(uint32_t(r.left), uint32_t(r.top + y)), size_t(r.width) * 3, out.pixel(0, uint32_t(y)));
  return out;
}

RgbImage warp_image(const RgbImage& src, std::span<const float> corners, uint32_t W, uint32_t H, uint32_t turns) {
  // The product is 64-bit: 65536 × 65536 would wrap to 0 in 32 bits and pass.
  if (W == 0 || H == 0 || uint64_t(W) * H > kMaxPixels)
    throw VisionError("output size " + std::to_string(W) + "x" + std::to_string(H) + " is out of range");
  if (corners.size() != 8) throw VisionError("corners must have 8 floats, got " + std::to_string(corners.size()));
  for (float c : corners)
    if (!std::isfinite(c)) throw VisionError("homography_dlt failed");
  const float fw = float(W - 1), fh = float(H - 1);
  // The fit runs from output to picture, so each output pixel looks up its own source and the
  // mapping leaves no gaps. The last column is W − 1, so corner pixels land on the given corners.
  const Point2f out[4] = {{0, 0}, {fw, 0}, {fw, fh}, {0, fh}};
  const Point2f in[4] = {{corners[0], corners[1]}, {corners[2], corners[3]}, {corners[4], corners[5]}, {corners[6], corners[7]}};
  std::optional<Mat3> t = homography_dlt(out, in);
  if (!t) throw VisionError("homography_dlt failed");
  const Mat3& m = *t;
  const int64_t Ws = src.width, Hs = src.height;
  // Starts as zeros, so pixels skipped below stay black.
  RgbImage dst(W, H);
  for (uint32_t y = 0; y < H; ++y) {
    uint8_t* o = dst.pixel(0, y);
    for (uint32_t x = 0; x < W; ++x, o += 3) {
      const double fx = double(float(x)), fy = double(float(y));
      const double w = m[6] * fx + m[7] * fy + m[8];
      float sx, sy;
      if (std::abs(w) < 1e-9) {
        sx = float(fx);
        sy = float(fy);
      } else {
        sx = float((m[0] * fx + m[1] * fy + m[2]) / w);
        sy = float((m[3] * fx + m[4] * fy + m[5]) / w);
      }
      // Black when not finite or when floor(s) ≥ size or floor(s) + 1 < 0, i.e. s ≥ size or s < −1.
      if (!(sx >= -1.0f && sx < float(Ws) && sy >= -1.0f && sy < float(Hs))) continue;
      const int64_t x0 = floorOf(sx), y0 = floorOf(sy);
      // Neighbours past an edge repeat the edge pixel: sx = −0.5 gives x0 = −1, and both columns
      // become 0.
      const uint32_t xa = uint32_t(std::clamp<int64_t>(x0, 0, Ws - 1)), xb = uint32_t(std::clamp<int64_t>(x0 + 1, 0, Ws - 1));
      const uint32_t ya = uint32_t(std::clamp<int64_t>(y0, 0, Hs - 1)), yb = uint32_t(std::clamp<int64_t>(y0 + 1, 0, Hs - 1));
      // Taken from x0 before clamping: sx = 2.25 weighs column 2 by 0.75 and column 3 by 0.25.
      const float ax = sx - float(x0), ay = sy - float(y0);
      const uint8_t *p00 = src.pixel(xa, ya), *p10 = src.pixel(xb, ya), *p01 = src.pixel(xa, yb), *p11 = src.pixel(xb, yb);
      for (int c = 0; c < 3; ++c)
        o[c] = channelOf(p00[c] * (1 - ax) * (1 - ay) + p10[c] * ax * (1 - ay) + p01[c] * (1 - ax) * ay + p11[c] * ax * ay);
    }
  }
  // W and H are the size before turning, so an odd number of turns returns a picture H wide and W
  // high.
  return rotate(dst, turns);
}

std::vector<uint8_t> warp_jpeg(std::span<const uint8_t> bytes, std::span<const float> corners, uint32_t W, uint32_t H,
                               uint32_t turns) {
  // The output size is checked before the (large) decode.
  if (W == 0 || H == 0 || uint64_t(W) * H > kMaxPixels)
    throw VisionError("output size " + std::to_string(W) + "x" + std::to_string(H) + " is out of range");
  // Corners are examined only in warp_image, so bad ones are reported after the decode.
  RgbImage src = decode_image(bytes);
  return encode_jpeg(warp_image(src, corners, W, H, turns), 90);
}

}  // namespace plumo::vision
