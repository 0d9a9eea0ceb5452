// A written page as the sequence tests photograph it: paper larger than the camera's view, words
// placed inside the view, and the ink's centre lines kept for distance checks on the canvas.
#pragma once

#include <vector>

#include "tests/engine/vision/page_fixtures.h"

namespace plumo::test::vision {

inline constexpr uint32_t kPageW = 2000, kPageH = 2600;
inline constexpr uint32_t kPhotoW = 3000, kPhotoH = 4000;

struct Word {
  float left, top, width, height;
  uint32_t seed;
};

inline const std::vector<Word>& baselineWords() {
  static const std::vector<Word> w{{450, 500, 420, 90, 1},  {950, 510, 520, 95, 2},  {450, 760, 600, 90, 3},
                                   {1150, 770, 380, 85, 4}, {450, 1020, 500, 95, 5}, {1050, 1030, 450, 90, 6},
                                   {400, 1850, 520, 90, 8},  {1050, 1860, 480, 95, 9}, {600, 2100, 700, 90, 10}};
  return w;
}
inline const Word kNewWord{500, 1400, 560, 95, 7};

inline RgbImage writtenPage(const std::vector<Word>& words, std::vector<Point2f>* ink = nullptr) {
  RgbImage page = filled(kPageW, kPageH, 245);
  for (const Word& w : words) drawWord(page, w.left, w.top, w.width, w.height, w.seed, 4.0f, ink);
  return page;
}

// Page → photo: the page centre on the photo centre, scale 2, turned by a degree or two.
inline Mat3 firstPose() {
  return mul(pose(2.0, 1.5, 1500, 2000), Mat3{1, 0, -1000, 0, 1, -1300, 0, 0, 1});
}

// Another shot: 3° more, × 0.95 and a keystone, about the photo centre.
inline Mat3 secondPose() {
  const Mat3 about = mul(mul(Mat3{1, 0, 1500, 0, 1, 2000, 0, 0, 1}, pose(0.95, 3, 0, 0, 0.00002)),
                         Mat3{1, 0, -1500, 0, 1, -2000, 0, 0, 1});
  return mul(about, firstPose());
}

// Ink centre points marked on a canvas-sized grid, for "within r units of the ink".
class InkField {
 public:
  InkField(const std::vector<Point2f>& pagePoints, const Mat3& pageToCanvas, uint32_t w, uint32_t h)
      : w_(w), h_(h), on_(size_t(w) * h, 0) {
    for (Point2f p : pagePoints) {
      const Point2f q = plumo::vision::project(pageToCanvas, p);
      const int x = int(std::lround(q.x)), y = int(std::lround(q.y));
      if (x >= 0 && y >= 0 && x < int(w) && y < int(h)) on_[size_t(y) * w + size_t(x)] = 1;
    }
  }
  bool near(Point2f p, float r) const {
    const int cx = int(std::lround(p.x)), cy = int(std::lround(p.y)), R = int(std::ceil(r));
    for (int y = cy - R; y <= cy + R; ++y)
      for (int x = cx - R; x <= cx + R; ++x) {
        if (x < 0 || y < 0 || x >= int(w_) || y >= int(h_)) continue;
        if (on_[size_t(y) * w_ + size_t(x)] && float((x - p.x) * (x - p.x) + (y - p.y) * (y - p.y)) <= r * r) return true;
      }
    return false;
  }

 private:
  uint32_t w_, h_;
  std::vector<uint8_t> on_;
};

// Page → canvas of the baseline: photo through the first pose, then photo → work frame (the canvas
// is the baseline work frame stretched to canvas_w × canvas_h).
inline Mat3 pageToCanvas(float canvasW, float canvasH, uint32_t workW, uint32_t workH) {
  const double s = double(kPhotoW) / double(workW);
  const Mat3 toCanvas{canvasW / workW / s, 0, 0, 0, canvasH / workH / s, 0, 0, 0, 1};
  return mul(toCanvas, firstPose());
}

}  // namespace plumo::test::vision
