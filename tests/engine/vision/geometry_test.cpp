/*
 * Checks homography fitting, cropping, perspective warping, JPEG decoding and triangle resizing
 * against answers worked out by hand or by a slower reference. The pictures are made in memory:
 * gradients whose colours tell their position, flat fills, and drawn pages photographed through a
 * known homography. Failures are compared by their exact message, so the wording of each
 * VisionError is part of what is tested. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "engine/vision/homography.h"
#include "engine/vision/image_codec.h"
#include "engine/vision/resize.h"
#include "tests/engine/vision/page_fixtures.h"

using namespace plumo::vision;
using namespace plumo::test::vision;

namespace {

// Gives "no error" when f returns normally, so a success can stand in the same table as the
// failures. Exceptions of other types pass through.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const VisionError& e) {
    return e.what();
  }
  return "no error";
}

// Red grows with x, green with y and blue with their sum, so a misplaced pixel shows in its
// colour. Dividing by the side less one makes the last column reach 255; the max keeps a side of
// one pixel from dividing by zero.
RgbImage gradient(uint32_t w, uint32_t h) {
  RgbImage img(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img.pixel(x, y);
      p[0] = uint8_t(x * 255 / std::max(1u, w - 1));
      p[1] = uint8_t(y * 255 / std::max(1u, h - 1));
      p[2] = uint8_t((x + y) % 256);
    }
  return img;
}

double meanError(const RgbImage& a, const RgbImage& b) {
  double s = 0;
  for (size_t i = 0; i < a.data.size(); ++i) s += std::abs(int(a.data[i]) - int(b.data[i]));
  return s / double(a.data.size());
}

// A JPEG whose frame header declares another size.
std::vector<uint8_t> withDeclaredSize(std::vector<uint8_t> jpeg, uint16_t w, uint16_t h) {
  // Stops at the first baseline (C0) or progressive (C2) frame header. Marker, length and
  // precision take five bytes, so the height is at offset 5 and the width at offset 7, high byte
  // first: 60000 is written as EA 60.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = uint8_t(h >> 8), jpeg[i + 6] = uint8_t(h);
      jpeg[i + 7] = uint8_t(w >> 8), jpeg[i + 8] = uint8_t(w);
      return jpeg;
    }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

}  // namespace

TEST(VisionHomography, FourPairsRecoverTheirHomographyFewerOrUnequalGiveNone) {
  // Unnormalised pairs: small coordinates keep the 9 × 9 system well conditioned.
  const std::vector<Point2f> src{{0, 0}, {2, 0}, {2, 1.5f}, {0, 1.5f}};
  // A plain shift, then a case with real perspective, whose denominators at the four corners are
  // 1, 1.25, 0.875 and 0.625, all positive.
  const Mat3 cases[] = {{1, 0, 0.5, 0, 1, -0.25, 0, 0, 1}, {1.25, 0.5, 0.5, -0.25, 0.75, 1, 0.125, -0.25, 1}};
  for (const Mat3& h : cases) {
    std::vector<Point2f> dst;
    for (Point2f p : src) dst.push_back(project(h, p));
    std::optional<Mat3> fit = homography_dlt(src, dst);
    ASSERT_TRUE(fit);
    // The pairs are met to 1e-9; the elements as far as the f32 destinations pin them.
    for (size_t i = 0; i < 4; ++i) {
      const double x = src[i].x, y = src[i].y, w = (*fit)[6] * x + (*fit)[7] * y + (*fit)[8];
      EXPECT_NEAR(((*fit)[0] * x + (*fit)[1] * y + (*fit)[2]) / w, dst[i].x, 1e-9);
      EXPECT_NEAR(((*fit)[3] * x + (*fit)[4] * y + (*fit)[5]) / w, dst[i].y, 1e-9);
    }
    // This also fixes the scale, since the last element must come out as 1. The shifted points are
    // exact in f32 (2 + 0.5 = 2.5); the perspective ones are rounded (3 / 1.25 = 2.4), hence the
    // wider tolerance.
    for (size_t k = 0; k < 9; ++k) EXPECT_NEAR((*fit)[k], h[k], h == cases[0] ? 1e-9 : 1e-6) << k;
  }
  std::vector<Point2f> dst(src);
  EXPECT_FALSE(homography_dlt(std::span(src).first(3), std::span(dst).first(3)));
  EXPECT_FALSE(homography_dlt(src, std::span(dst).first(3)));
}

TEST(VisionHomography, TheFourPairFitIsTheLeastSquaresFitOfFourPairs) {
  // Work-frame sized quads, as registration samples them; a turn, a zoom, a keystone.
  const Point2f src[4] = {{100, 80}, {900, 120}, {850, 700}, {150, 650}};
  // mul applies its right factor first: the second case moves (500, 380) to the origin, turns and
  // zooms there, and moves it back, so that point stays fixed.
  const Mat3 cases[] = {kIdentity, mul(pose(1.08, 4, 500, 380), Mat3{1, 0, -500, 0, 1, -380, 0, 0, 1}),
                        {0.97, -0.05, 26.2, 0.05, 0.98, -21.4, 0.0002, -0.0001, 1}};
  for (const Mat3& h : cases) {
    Point2f dst[4];
    for (int i = 0; i < 4; ++i) dst[i] = project(h, src[i]);
    const std::optional<Mat3> exact = homography_through(src, dst), fit = homography_dlt(src, dst);
    ASSERT_TRUE(exact && fit);
    for (int i = 0; i < 4; ++i) {
      const Point2f a = project(*exact, src[i]), b = project(*fit, src[i]);
      EXPECT_NEAR(a.x, dst[i].x, 1e-3);
      EXPECT_NEAR(a.y, dst[i].y, 1e-3);
      EXPECT_NEAR(a.x, b.x, 1e-2);
      EXPECT_NEAR(a.y, b.y, 1e-2);
    }
    EXPECT_NEAR((*exact)[8], 1.0, 0.0);
  }
  // All four points lie on y = x / 2, which does not determine a homography, so no result may come
  // back.
  const Point2f line[4] = {{0, 0}, {10, 5}, {20, 10}, {30, 15}};
  EXPECT_FALSE(homography_through(line, line));
}

TEST(VisionHomography, MapRectKeepsUnderIdentityAndNeverGivesAnEmptyBox) {
  EXPECT_EQ(map_rect({10, 20, 30, 40}, kIdentity), (TextBox{10, 20, 30, 40}));
  EXPECT_EQ(map_rect({10, 20, 0, 40}, kIdentity), (TextBox{10, 20, 1, 40}));
  // x goes to 2x + 1: the left edge 10 becomes 21 and the right edge 40 becomes 81, a width of 60.
  // The shift must not reach the size.
  const Mat3 twice{2, 0, 1, 0, 2, 0, 0, 0, 1};
  EXPECT_EQ(map_rect({10, 20, 30, 40}, twice), (TextBox{21, 40, 60, 80}));
}

TEST(VisionHomography, CropChecksTheRectangle) {
  const RgbImage pic = gradient(200, 100);
  // A negative origin or an empty side is invalid; a well-formed rectangle that reaches too far is
  // out of bounds. The edge itself is allowed: 150 + 50 = 200 passes on a width of 200, 201 does
  // not.
  struct Case {
    TextBox r;
    const char* error;
  } cases[] = {
      {{10, 20, 300, 40}, "roi out of bounds: [10, 20, 300, 40] on 200x100"},
      {{-1, 0, 5, 5}, "invalid roi: [-1, 0, 5, 5]"},
      {{0, 0, 0, 5}, "invalid roi: [0, 0, 0, 5]"},
      {{150, 0, 51, 5}, "roi out of bounds: [150, 0, 51, 5] on 200x100"},
      {{150, 60, 50, 40}, "no error"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf([&] { crop_roi(pic, c.r); }), c.error);
  RgbImage cut = crop_roi(pic, {150, 60, 50, 40});
  ASSERT_EQ(cut.width, 50u);
  EXPECT_EQ(std::vector<uint8_t>(cut.pixel(0, 0), cut.pixel(0, 0) + 3),
            std::vector<uint8_t>(pic.pixel(150, 60), pic.pixel(150, 60) + 3));
}

TEST(VisionWarp, IdentityCornersReproduceThePictureThroughJpeg) {
  const RgbImage pic = gradient(160, 120);
  const std::vector<uint8_t> jpeg = encode_jpeg(pic, 95);
  // The warp is compared with this and not with pic, so the loss of the first encoding does not
  // count against it.
  const RgbImage decoded = decode_jpeg(jpeg);
  // Corners name pixel centres, clockwise from the top left, so the last column is 159. With 160
  // the sampling would drift by up to a pixel.
  const std::vector<float> corners{0, 0, 159, 0, 159, 119, 0, 119};
  const RgbImage out = decode_jpeg(warp_jpeg(jpeg, corners, 160, 120, 0));
  ASSERT_EQ(out.width, 160u);
  ASSERT_EQ(out.height, 120u);
  EXPECT_LE(meanError(out, decoded), 2.0);
}

TEST(VisionWarp, QuarterTurnsUseTheLowestTwoBits) {
  const RgbImage pic = gradient(40, 30);
  const std::vector<float> corners{0, 0, 39, 0, 39, 29, 0, 29};
  const RgbImage plain = warp_image(pic, corners, 40, 30, 0);
  // The lowest two bits of 5 are 01, so it must act as one turn; below, 6 must act as 2. One turn
  // swaps width and height.
  for (uint32_t turns : {1u, 5u}) {
    RgbImage r = warp_image(pic, corners, 40, 30, turns);
    ASSERT_EQ(r.width, 30u);
    ASSERT_EQ(r.height, 40u);
    // Clockwise: the top-left pixel goes to the top-right corner.
    EXPECT_EQ(r.pixel(29, 0)[0], plain.pixel(0, 0)[0]);
    EXPECT_EQ(r.pixel(0, 39)[1], plain.pixel(39, 29)[1]);
  }
  RgbImage half = warp_image(pic, corners, 40, 30, 6), two = warp_image(pic, corners, 40, 30, 2);
  EXPECT_EQ(half.data, two.data);
  EXPECT_EQ(half.pixel(39, 29)[0], plain.pixel(0, 0)[0]);
  RgbImage three = warp_image(pic, corners, 40, 30, 3);
  EXPECT_EQ(three.pixel(0, 39)[2], plain.pixel(0, 0)[2]);
}

TEST(VisionWarp, OutsideThePhotoIsBlackBeyondOnePixel) {
  const RgbImage pic = filled(20, 20, 200);
  // The output spans source x from −10 to 29: 1 px per output px.
  const std::vector<float> corners{-10, 0, 29, 0, 29, 19, -10, 19};
  // Output column n samples source x = n − 10, so column 29 reads x = 19, the last one. On a flat
  // 200, a blend with black would show as a value in between.
  const RgbImage out = warp_image(pic, corners, 40, 20, 0);
  EXPECT_EQ(out.pixel(0, 5)[0], 0);    // x = −10
  EXPECT_EQ(out.pixel(8, 5)[0], 0);    // x = −2
  EXPECT_EQ(out.pixel(9, 5)[0], 200);  // x = −1: blends the edge column with itself
  EXPECT_EQ(out.pixel(29, 5)[0], 200);
  EXPECT_EQ(out.pixel(30, 5)[0], 0);   // x = 20
}

TEST(VisionWarp, StraightensADrawingInKnownPerspective) {
  RgbImage page = filled(400, 300, 245);
  std::vector<Point2f> ink;
  drawWord(page, 40, 40, 300, 80, 1, 2.5f, &ink);
  drawWord(page, 60, 170, 250, 70, 2, 2.5f, &ink);
  const Mat3 h = mul(pose(1.3, 5, 80, 40), Mat3{1, 0, 0, 0, 1, 0, 0.0002, 0.0004, 1});
  const RgbImage photo = photograph(page, h, 700, 600);
  std::vector<float> corners;
  for (Point2f p : std::vector<Point2f>{{0, 0}, {399, 0}, {399, 299}, {0, 299}}) {
    const Point2f q = project(h, p);
    corners.push_back(q.x), corners.push_back(q.y);
  }
  const RgbImage flat = warp_image(photo, corners, 400, 300, 0);
  // Dark pixels of the straightened page lie on the drawn ink.
  size_t dark = 0, near = 0;
  for (uint32_t y = 0; y < 300; ++y)
    for (uint32_t x = 0; x < 400; ++x) {
      // Ink is 20 and paper 245. The table around the page is 90, also under the limit, so a warp
      // that strayed off the page would add dark pixels far from the ink and lower the share.
      if (flat.pixel(x, y)[0] > 100) continue;
      ++dark;
      float best = 1e9f;
      for (Point2f p : ink) best = std::min(best, std::hypot(p.x - float(x), p.y - float(y)));
      near += best <= 2.5f + 2.0f;  // pen radius plus 2 px
    }
  ASSERT_GT(dark, 500u);
  EXPECT_GE(double(near) / double(dark), 0.95);
}

TEST(VisionWarp, RefusesOutOfRangeSizesAndNonFiniteCorners) {
  const std::vector<uint8_t> jpeg = encode_jpeg(gradient(16, 16), 90);
  const std::vector<float> ok{0, 0, 15, 0, 15, 15, 0, 15};
  EXPECT_EQ(errorOf([&] { warp_jpeg(jpeg, ok, 0, 1024, 0); }), "output size 0x1024 is out of range");
  EXPECT_EQ(errorOf([&] { warp_jpeg(jpeg, ok, 20000, 20000, 0); }), "output size 20000x20000 is out of range");
  // One bad coordinate, here the y of the second corner, must surface as a failed fit and not as a
  // picture.
  std::vector<float> nan = ok;
  nan[3] = std::nanf("");
  EXPECT_EQ(errorOf([&] { warp_jpeg(jpeg, nan, 16, 16, 0); }), "homography_dlt failed");
  std::vector<float> inf = ok;
  inf[0] = INFINITY;
  EXPECT_EQ(errorOf([&] { warp_jpeg(jpeg, inf, 16, 16, 0); }), "homography_dlt failed");
}

TEST(VisionCodec, UntrustedPicturesFailWithoutEndingTheProcess) {
  const std::vector<uint8_t> jpeg = encode_jpeg(gradient(64, 48), 90);
  EXPECT_EQ(decode_jpeg(jpeg).width, 64u);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf([&] { decode_jpeg(withDeclaredSize(jpeg, 60000, 60000)); }), "decode JPEG");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));  // nothing was allocated
  std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2));
  EXPECT_EQ(errorOf([&] { decode_jpeg(truncated); }), "decode JPEG");
  std::vector<uint8_t> corrupt = jpeg;
  for (size_t i = 20; i < 200; ++i) corrupt[i] = uint8_t(i * 37);
  EXPECT_EQ(errorOf([&] { decode_jpeg(corrupt); }), "decode JPEG");
  EXPECT_EQ(errorOf([&] { decode_jpeg(std::vector<uint8_t>{1, 2, 3}); }), "decode JPEG");
  EXPECT_EQ(errorOf([&] { decode_image(std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0}); }),
            "decode JPEG");
}

TEST(VisionResize, TriangleFilterKeepsFlatAreasAndAveragesDetail) {
  RgbImage flat = filled(1600, 900, 77);
  RgbImage small = resize_rgb(flat, 800, 450);
  ASSERT_EQ(small.data.size(), 800u * 450 * 3);
  for (uint8_t v : small.data) ASSERT_EQ(v, 77);
  // A one-pixel checkerboard halved: every source pixel contributes, so the result is mid grey.
  GrayImage checker(64, 64);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) checker.data[y * 64 + x] = (x + y) % 2 ? 255 : 0;
  GrayImage half = resize_gray(checker, 32, 32);
  // Inside, the taps along an axis weigh 0.25, 0.75, 0.75, 0.25, so black and white get half each
  // and the mean is 127.5. At the border the outer taps are missing and the balance can tip, so
  // two pixels a side are skipped.
  for (uint32_t y = 2; y < 30; ++y)
    for (uint32_t x = 2; x < 30; ++x) EXPECT_NEAR(half.data[y * 32 + x], 128, 2);
}

namespace {

// The triangle filter of one axis, straight from its definition: taps within the widened support
// around each output centre, weights normalised.
std::vector<std::vector<std::pair<uint32_t, double>>> triangleTaps(uint32_t in, uint32_t out) {
  std::vector<std::vector<std::pair<uint32_t, double>>> taps(out);
  // Shrinking widens the triangle so that no source pixel is skipped (1100 to 283 gives about
  // 3.89). Enlarging keeps it at 1, which is linear interpolation.
  const double ratio = double(in) / out, support = std::max(1.0, ratio);
  for (uint32_t i = 0; i < out; ++i) {
    // Pixel centres lie at j + 0.5. For 4 pixels to 2, output 0 is centred on 1.0 with support 2,
    // and sources 0, 1 and 2 weigh 0.75, 0.75 and 0.25.
    const double centre = (i + 0.5) * ratio;
    double sum = 0;
    for (int64_t j = 0; j < int64_t(in); ++j) {
      const double w = 1.0 - std::abs(double(j) + 0.5 - centre) / support;
      if (w > 0) taps[i].push_back({uint32_t(j), w}), sum += w;
    }
    // In that example the sum is 1.75. It cannot be 0: some source centre lies within 0.5 of the
    // output centre, and the support is at least 1.
    for (auto& t : taps[i]) t.second /= sum;
  }
  return taps;
}

}  // namespace

TEST(VisionResize, EveryLayoutMatchesTheFilterComputedPixelByPixel) {
  struct Case {
    uint32_t w, h, channels, ow, oh;
  };
  // Rows wider than the resize works on at once, one to four channels, shrinking and enlarging.
  const Case cases[] = {{1100, 37, 3, 283, 9}, {2300, 20, 1, 577, 7}, {900, 30, 4, 300, 41}, {41, 23, 2, 97, 11},
                        {5, 5, 3, 1, 1}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    std::vector<uint8_t> src(size_t(c.w) * c.h * c.channels);
    // The fixed seed repeats the same bytes on every run. The high bits are taken because the low
    // bits of such a generator have short periods.
    for (uint8_t& v : src) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 23);
    const std::vector<uint8_t> got = resize_triangle(src.data(), c.w, c.h, c.channels, c.ow, c.oh);
    ASSERT_EQ(got.size(), size_t(c.ow) * c.oh * c.channels);
    const auto vt = triangleTaps(c.h, c.oh), ht = triangleTaps(c.w, c.ow);
    int worst = 0;
    for (uint32_t y = 0; y < c.oh; ++y)
      for (uint32_t x = 0; x < c.ow; ++x)
        for (uint32_t k = 0; k < c.channels; ++k) {
          double v = 0;
          // The filter is separable: a source pixel weighs its row weight times its column weight,
          // summed in double and rounded once at the end.
          for (auto [sy, wy] : vt[y])
            for (auto [sx, wx] : ht[x]) v += wy * wx * src[(size_t(sy) * c.w + sx) * c.channels + k];
          const int want = int(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
          worst = std::max(worst, std::abs(int(got[(size_t(y) * c.ow + x) * c.channels + k]) - want));
        }
    EXPECT_LE(worst, 1) << c.w << "x" << c.h << "x" << c.channels << " to " << c.ow << "x" << c.oh;
  }
}
