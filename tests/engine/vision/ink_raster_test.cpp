#include "engine/vision/ink_raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

using namespace plumo::vision;

namespace {

InkRenderConfig config(uint64_t h, uint64_t w, uint32_t ss, bool gray) { return {h, w, 2, ss, 2, gray}; }

std::set<uint8_t> channelValues(const std::vector<uint8_t>& img, size_t channels, size_t c) {
  std::set<uint8_t> v;
  for (size_t i = c; i < img.size(); i += channels)
    if (img[i] != 0) v.insert(img[i]);
  return v;
}

uint64_t fnv(const std::vector<uint8_t>& b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t c : b) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

TEST(InkRaster, NoInkIsAllZero) {
  for (const auto& strokes : {std::vector<RasterStroke>{}, std::vector<RasterStroke>{{}, {}}}) {
    auto img = render_strokes_image(strokes, InkRenderConfig::forModel(16, 24));
    EXPECT_EQ(img.size(), 16u * 24u * 3u);
    EXPECT_EQ(std::count(img.begin(), img.end(), 0), static_cast<long>(img.size()));
  }
}

TEST(InkRaster, StrokeOrderRampRoundsHalfToEven) {
  std::vector<RasterStroke> strokes;
  for (int k = 0; k < 5; ++k) strokes.push_back({{0, 10.0 * k, 0}, {40, 10.0 * k, 0}});
  auto img = render_strokes_image(strokes, config(64, 64, 1, false));
  EXPECT_EQ(channelValues(img, 3, 2), (std::set<uint8_t>{1, 64, 128, 192, 255}));
  EXPECT_EQ(channelValues(img, 3, 0), (std::set<uint8_t>{255}));
  // Point values: segments start at points 0, 2, 4, 6, 8 of 10 (N - 1 = 9).
  EXPECT_EQ(channelValues(img, 3, 1), (std::set<uint8_t>{1, 57, 114, 170, 227}));
}

TEST(InkRaster, OnePointStrokesDrawNothingButCount) {
  std::vector<RasterStroke> strokes{{{5, 5, 0}}, {{0, 0, 0}, {10, 0, 0}}, {{3, 3, 0}}};
  auto img = render_strokes_image(strokes, config(32, 32, 1, false));
  EXPECT_EQ(channelValues(img, 3, 2), (std::set<uint8_t>{128}));  // the middle of three strokes
  EXPECT_EQ(channelValues(img, 3, 1), (std::set<uint8_t>{86}));  // its segment starts at point 1; N - 1 = 3
}

TEST(InkRaster, EqualPointsSetOnePixelInsideTheMargin) {
  std::vector<RasterStroke> strokes{{{7, 7, 0}, {7, 7, 0}}};
  auto img = render_strokes_image(strokes, config(16, 16, 1, true));
  for (size_t i = 0; i < img.size(); ++i) EXPECT_EQ(img[i], i == 2 * 16 + 2 ? 255 : 0) << i;
}

TEST(InkRaster, TallInkIsFittedByHeightAndFlipped) {
  // A vertical line whose top end (largest y) gets its own stroke so the flip is visible.
  std::vector<RasterStroke> strokes{{{0, 0, 0}, {0, 50, 0}}, {{0, 50, 0}, {0, 60, 0}}};
  auto img = render_strokes_image(strokes, config(40, 40, 1, false));
  // Stroke 1 (value 255) spans rows near the top; stroke 0 (value 1) the rows below.
  size_t topRow = 2, bottomRow = 37, col = 19;  // the centre column, trunc(19.9999997)
  EXPECT_EQ(img[(topRow * 40 + col) * 3 + 2], 255);
  EXPECT_EQ(img[(bottomRow * 40 + col) * 3 + 2], 1);
  EXPECT_EQ(img[(20 * 40 + 2) * 3], 0);  // centred horizontally: the left margin stays clear
}

TEST(InkRaster, ReductionKeepsSolidAreas) {
  std::vector<RasterStroke> strokes{{{0, 0, 0}, {100, 100, 0}}, {{0, 100, 0}, {100, 0, 0}}};
  auto img = render_strokes_image(strokes, InkRenderConfig::forModel(32, 32));
  EXPECT_EQ(img[(0 * 32 + 0) * 3], 0);
  EXPECT_GT(*std::max_element(img.begin(), img.end()), 200);
  // Regression pin for the whole recipe on a small fixture.
  EXPECT_EQ(fnv(img), fnv(render_strokes_image(strokes, InkRenderConfig::forModel(32, 32))));
  EXPECT_EQ(fnv(img), 7043667500384366791ull) << fnv(img);
}

TEST(InkRaster, TensorIsPlanarOver255) {
  InkRenderConfig rgb = config(1, 2, 1, false);
  std::vector<uint8_t> img{255, 0, 51, 0, 102, 255};
  auto t = image_to_tensor(img, rgb);
  EXPECT_EQ(t, (std::vector<float>{1.0f, 0.0f, 0.0f, 102 / 255.0f, 51 / 255.0f, 1.0f}));
  InkRenderConfig gray = config(1, 2, 1, true);
  auto g = image_to_tensor({255, 0}, gray);
  EXPECT_EQ(g, (std::vector<float>{1, 0, 1, 0, 1, 0}));
}

namespace {

// Ink from the generator's raw bits (the library's distributions may differ between versions):
// pen-like walks of varied length, with one-point strokes, repeated points, far-off and NaN
// coordinates mixed in, over wide, tall and tiny extents.
std::vector<RasterStroke> randomInk(std::mt19937& bits, int i) {
  auto unit = [&] { return static_cast<double>(bits() % 1000001) / 1000000.0; };
  const double spanX = i % 5 == 0 ? 1000 : i % 5 == 1 ? 3 : 200, spanY = i % 5 == 1 ? 400 : i % 5 == 2 ? 0.5 : 60;
  std::vector<RasterStroke> strokes(1 + bits() % 9);
  for (auto& s : strokes) {
    const size_t n = bits() % 4 == 0 ? bits() % 3 : 2 + bits() % 60;
    double x = unit() * spanX, y = unit() * spanY;
    for (size_t k = 0; k < n; ++k) {
      if (bits() % 7 != 0) {  // else the point repeats
        x += (unit() - 0.5) * spanX / 8;
        y += (unit() - 0.5) * spanY / 8;
      }
      RasterPoint p{x, y, static_cast<double>(k)};
      if (i % 11 == 3 && k == 1) p.x = std::nan("");
      if (i % 13 == 4 && k == 2) p.y = 1e12;
      s.push_back(p);
    }
  }
  return strokes;
}

}  // namespace

// Pinned over 60 inks per recipe, from the reduction's first form (its filter weights worked out
// per channel, 64-bit sums): the models were trained on exactly these pictures.
TEST(InkRaster, PicturesAreBitForBitThoseTheModelsWereTrainedOn) {
  struct Case {
    const char* name;
    InkRenderConfig config;
    uint64_t hash;
  };
  const Case cases[] = {
      {"script router", InkRenderConfig::forModel(48, 192), 15424745031670612779ull},
      {"maths reader", InkRenderConfig::forModel(64, 256), 10597439497092575551ull},
      {"small square", InkRenderConfig::forModel(16, 16), 7962127761807374657ull},
      {"no supersampling, grey", {20, 50, 2, 1, 2, true}, 12928450295998616493ull},
      {"three times supersampled", {24, 40, 2, 3, 1, false}, 1042953499454580035ull},
      {"one-pixel pen, no margin", {32, 32, 1, 1, 0, false}, 15288967629399807039ull},
      {"wide pen", {40, 40, 5, 2, 3, false}, 311726979381873027ull},
      {"one row", {1, 64, 2, 2, 0, false}, 14619720049719138395ull},
  };
  for (const Case& c : cases) {
    std::mt19937 bits(11);
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < 60; ++i) {
      h ^= fnv(render_strokes_image(randomInk(bits, i), c.config));
      h *= 1099511628211ull;
    }
    EXPECT_EQ(h, c.hash) << c.name << ": " << h;
  }
}

// Written straight into a model's input: every float of it, zeros for a render of another size,
// and nothing into a buffer too short for the picture.
TEST(InkRaster, TensorIntoABufferWritesAllOfItOrNone) {
  const InkRenderConfig rgb = config(1, 2, 1, false);
  std::vector<float> out(6, 7.0f);
  image_to_tensor({255, 0, 51, 0, 102, 255}, rgb, out);
  EXPECT_EQ(out, image_to_tensor({255, 0, 51, 0, 102, 255}, rgb));
  image_to_tensor({255, 0}, rgb, out);
  EXPECT_EQ(out, std::vector<float>(6, 0.0f));
  std::vector<float> shorter(5, 7.0f);
  image_to_tensor({255, 0, 51, 0, 102, 255}, rgb, shorter);
  EXPECT_EQ(shorter, std::vector<float>(5, 7.0f));
}
