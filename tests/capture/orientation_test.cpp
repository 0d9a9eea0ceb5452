// Turning photos upright by their EXIF orientation, and the reader that never leaves the segment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/photo/orientation.h"

namespace plumo::capture {
namespace {

using vision::RgbImage;
using Bytes = std::vector<uint8_t>;
struct Rgb {
  int r, g, b;
};
const Rgb kRed{230, 30, 30}, kGreen{30, 200, 30}, kBlue{30, 30, 220}, kYellow{230, 220, 30};

// Stored picture: top-left red, top-right green, bottom-right blue, bottom-left yellow.
RgbImage quadrants(uint32_t w, uint32_t h) {
  RgbImage img(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb c = y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kYellow : kBlue);
      uint8_t* p = img.pixel(x, y);
      p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b);
    }
  return img;
}

// A TIFF directory of one SHORT entry (tag 0x0112), in either byte order, as an APP1 segment.
Bytes exifSegment(int orientation, bool big, uint32_t ifdOffset = 8, uint16_t count = 1) {
  Bytes tiff;
  auto u16 = [&](uint32_t v) {
    if (big) tiff.push_back(uint8_t(v >> 8)), tiff.push_back(uint8_t(v));
    else tiff.push_back(uint8_t(v)), tiff.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    if (big) u16(v >> 16), u16(v & 0xFFFF);
    else u16(v & 0xFFFF), u16(v >> 16);
  };
  tiff.push_back(big ? 'M' : 'I');
  tiff.push_back(big ? 'M' : 'I');
  u16(42);
  u32(ifdOffset);
  u16(count);
  u16(0x0112), u16(3), u32(1), u16(uint32_t(orientation)), u16(0);
  u32(0);
  Bytes seg{0xFF, 0xE1};
  const size_t length = 2 + 6 + tiff.size();
  seg.push_back(uint8_t(length >> 8));
  seg.push_back(uint8_t(length));
  for (char c : std::string("Exif\0\0", 6)) seg.push_back(uint8_t(c));
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  return seg;
}
Bytes withSegment(Bytes jpeg, const Bytes& segment) {
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

Rgb at(const RgbImage& img, uint32_t x, uint32_t y) {
  const uint8_t* p = img.pixel(x, y);
  return {p[0], p[1], p[2]};
}
void expectNear(Rgb got, Rgb want, const std::string& where) {
  EXPECT_LT(std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b), 60) << where;
}

// Where the stored picture's first row and first column are seen: 't', 'b', 'l', 'r'.
struct Orientation {
  int tag;
  char row0, col0;
};
constexpr Orientation kOrientations[] = {{1, 't', 'l'}, {2, 't', 'r'}, {3, 'b', 'r'}, {4, 'b', 'l'},
                                         {5, 'l', 't'}, {6, 'r', 't'}, {7, 'r', 'b'}, {8, 'l', 'b'}};
char opposite(char side) { return side == 't' ? 'b' : side == 'b' ? 't' : side == 'l' ? 'r' : 'l'; }

TEST(BakeOrientation, EveryOrientationComesOutUpright) {
  for (const auto& o : kOrientations) {
    // Upright the picture is 64 × 32; stored sideways it is 32 × 64.
    const bool sideways = o.tag >= 5;
    const RgbImage stored = quadrants(sideways ? 32 : 64, sideways ? 64 : 32);
    const Bytes jpeg = withSegment(vision::encode_jpeg(stored, 95), exifSegment(o.tag, o.tag % 2 == 0));
    ASSERT_EQ(exifOrientation(jpeg), o.tag);
    const Bytes baked = bakeOrientationSync(jpeg);
    const RgbImage shown = vision::decode_jpeg(baked);
    EXPECT_EQ(jpegSize(baked), (std::pair{64, 32})) << "read from the frame header";
    ASSERT_EQ(shown.width, 64u) << o.tag;
    ASSERT_EQ(shown.height, 32u) << o.tag;
    if (o.tag == 1)
      EXPECT_EQ(baked, jpeg);
    else
      EXPECT_FALSE(exifOrientation(baked)) << "no EXIF after the bake";
    // Each stored corner lands where its row side and column side are seen.
    struct Corner {
      bool firstRow, firstCol;
      Rgb colour;
    };
    for (const Corner c : {Corner{true, true, kRed}, Corner{true, false, kGreen}, Corner{false, false, kBlue},
                           Corner{false, true, kYellow}}) {
      const char a = c.firstRow ? o.row0 : opposite(o.row0), b = c.firstCol ? o.col0 : opposite(o.col0);
      const bool top = a == 't' || b == 't', left = a == 'l' || b == 'l';
      expectNear(at(shown, left ? 16 : 48, top ? 8 : 24), c.colour,
                 "orientation " + std::to_string(o.tag) + (top ? " top" : " bottom") + (left ? " left" : " right"));
    }
  }
}

TEST(BakeOrientation, SameBytesWhenThereIsNothingToTurn) {
  const Bytes plain = vision::encode_jpeg(quadrants(64, 32), 90);
  const Bytes one = withSegment(plain, exifSegment(1, false));
  Bytes cut = exifSegment(6, true);
  cut.resize(cut.size() - 10);  // the directory entry now runs past the segment's end
  cut[2] = uint8_t((cut.size() - 2) >> 8), cut[3] = uint8_t(cut.size() - 2);
  const Bytes truncated = withSegment(plain, cut);
  const Bytes lyingOffset = withSegment(plain, exifSegment(6, false, 0xFFFFFFF0));
  const Bytes lyingCount = withSegment(plain, exifSegment(6, true, 8, 60000));
  const Bytes badValue = withSegment(plain, exifSegment(9, false));
  for (const Bytes* jpeg : {&plain, &one, &truncated, &lyingOffset, &badValue})
    EXPECT_EQ(bakeOrientationSync(*jpeg), *jpeg);
  EXPECT_FALSE(exifOrientation(truncated));
  EXPECT_FALSE(exifOrientation(lyingOffset));
  EXPECT_FALSE(exifOrientation(badValue));
  // An entry found before an overstated count runs out of the segment still counts.
  EXPECT_EQ(exifOrientation(lyingCount), 6);
}

TEST(BakeOrientation, NotAJpegFails) {
  EXPECT_THROW(bakeOrientationSync(Bytes{'P', 'N', 'G'}), vision::VisionError);
  EXPECT_FALSE(exifOrientation(Bytes{0xFF, 0xD8}));
  EXPECT_FALSE(jpegSize(Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x40}));
}

}  // namespace
}  // namespace plumo::capture
