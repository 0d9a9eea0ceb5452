// Pages drawn by the tests and "photographed" through known homographies.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/vision/homography.h"
#include "engine/vision/image_codec.h"

namespace plumo::test::vision {

using plumo::vision::Mat3;
using plumo::vision::Point2f;
using plumo::vision::RgbImage;

inline RgbImage filled(uint32_t w, uint32_t h, uint8_t v) {
  RgbImage img(w, h);
  std::fill(img.data.begin(), img.data.end(), v);
  return img;
}

// A round pen of radius r stamped along the segment.
inline void drawLine(RgbImage& img, Point2f a, Point2f b, float r, uint8_t ink = 20) {
  const float len = std::hypot(b.x - a.x, b.y - a.y);
  const int steps = std::max(1, int(len / 0.5f));
  for (int s = 0; s <= steps; ++s) {
    const float t = float(s) / float(steps);
    const float cx = a.x + (b.x - a.x) * t, cy = a.y + (b.y - a.y) * t;
    for (int y = int(std::floor(cy - r)); y <= int(std::ceil(cy + r)); ++y)
      for (int x = int(std::floor(cx - r)); x <= int(std::ceil(cx + r)); ++x) {
        if (x < 0 || y < 0 || x >= int(img.width) || y >= int(img.height)) continue;
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
        uint8_t* p = img.pixel(uint32_t(x), uint32_t(y));
        p[0] = p[1] = p[2] = ink;
      }
  }
}

// A handwritten-looking word: a wavy line of loops and peaks inside the box, as polylines (the ink
// centre lines) also appended to `ink` so tests can measure distances to it.
inline void drawWord(RgbImage& page, float left, float top, float width, float height, uint32_t seed, float pen,
                     std::vector<Point2f>* ink = nullptr) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<Point2f> word;
  std::vector<std::vector<Point2f>> lines;
  const int letters = std::max(2, int(width / (height * 0.6f)));
  const float lw = width / float(letters);
  for (int l = 0; l < letters; ++l) {
    // Each letter its own shape: a loop or a peak of random height, width and lean.
    const float x0 = left + lw * float(l);
    const float peak = top + height * (0.05f + 0.5f * u(gen));
    const float base = top + height * (0.9f + 0.1f * u(gen));
    const float loop = 0.1f + 0.35f * u(gen), lean = 0.3f * (u(gen) - 0.5f), squash = 0.4f + 0.6f * u(gen);
    for (int k = 0; k <= 12; ++k) {
      const float t = float(k) / 12.0f;
      const float ang = t * 6.2831853f;
      const float rise = (0.5f - 0.5f * std::cos(ang)) * squash;
      const float y = base - (base - peak) * rise;
      word.push_back({x0 + lw * (t + loop * std::sin(ang)) + lean * (base - y), y});
    }
    if (u(gen) < 0.3f) {  // a short bar of its own across the letter's top, like a t's cross
      const float cx = x0 + lw * 0.5f, cy = base - (base - peak) * squash;
      lines.push_back({{cx - lw * 0.3f, cy + height * 0.08f * (u(gen) - 0.5f)}, {cx + lw * 0.3f, cy}});
    }
  }
  lines.push_back(std::move(word));
  for (const std::vector<Point2f>& line : lines)
    for (size_t i = 1; i < line.size(); ++i) {
    drawLine(page, line[i - 1], line[i], pen);
    if (ink) {
      const int n = int(std::ceil(std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y)));
      for (int s = 0; s <= n; ++s) {
        const float t = n ? float(s) / float(n) : 0;
        ink->push_back({line[i - 1].x + (line[i].x - line[i - 1].x) * t, line[i - 1].y + (line[i].y - line[i - 1].y) * t});
      }
    }
  }
}

// The photo of `page` through page→photo `h`: every photo pixel samples the page at h⁻¹ (bilinear);
// outside the page lies a darker table.
inline RgbImage photograph(const RgbImage& page, const Mat3& h, uint32_t w, uint32_t hgt, uint8_t table = 90) {
  const double a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7], i = h[8];
  const double det = a * (e * i - f * k) - b * (d * i - f * g) + c * (d * k - e * g);
  const Mat3 inv{(e * i - f * k) / det, (c * k - b * i) / det, (b * f - c * e) / det,
                 (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                 (d * k - e * g) / det, (b * g - a * k) / det, (a * e - b * d) / det};
  RgbImage out(w, hgt);
  for (uint32_t y = 0; y < hgt; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const Point2f s = plumo::vision::project(inv, {float(x), float(y)});
      uint8_t* o = out.pixel(x, y);
      if (s.x < 0 || s.y < 0 || s.x > float(page.width - 1) || s.y > float(page.height - 1)) {
        o[0] = o[1] = o[2] = table;
        continue;
      }
      const uint32_t x0 = uint32_t(s.x), y0 = uint32_t(s.y);
      const uint32_t x1 = std::min(x0 + 1, page.width - 1), y1 = std::min(y0 + 1, page.height - 1);
      const float fx = s.x - float(x0), fy = s.y - float(y0);
      for (int ch = 0; ch < 3; ++ch) {
        const float v = page.pixel(x0, y0)[ch] * (1 - fx) * (1 - fy) + page.pixel(x1, y0)[ch] * fx * (1 - fy) +
                        page.pixel(x0, y1)[ch] * (1 - fx) * fy + page.pixel(x1, y1)[ch] * fx * fy;
        o[ch] = uint8_t(std::lround(v));
      }
    }
  return out;
}

// Page → photo: scale s about the origin, turned by `degrees`, shifted, with a little keystone.
inline Mat3 pose(double s, double degrees, double tx, double ty, double keystone = 0) {
  const double r = degrees * M_PI / 180.0;
  return Mat3{s * std::cos(r), -s * std::sin(r), tx, s * std::sin(r), s * std::cos(r), ty, 0, keystone, 1};
}

inline Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[size_t(i * 3 + j)] += a[size_t(i * 3 + k)] * b[size_t(k * 3 + j)];
  return r;
}

}  // namespace plumo::test::vision
