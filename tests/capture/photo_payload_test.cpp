// The tutor photo packet: working size, crop geometry against a prior, and the image steps.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/platform/base64.h"
#include "base/async/main_context.h"
#include "capture/photo/photo_payload.h"

namespace plumo::capture {
namespace {

using vision::RgbImage;

// A flat page of grey 245. `ink` recognises untouched paper by exactly this value, so the two must
// change together.
RgbImage paper(uint32_t w, uint32_t h) {
  RgbImage img(w, h);
  std::fill(img.data.begin(), img.data.end(), uint8_t(245));
  return img;
}
// Dark ink with a lighter rim on the paper around it, as a pen line photographs (a picture of
// two grey values alone puts the threshold at the ink's own value).
void ink(RgbImage& img, int x, int y, int w, int h) {
  // The loops cover the rectangle grown by one pixel on each side, and that border becomes the
  // rim.
  for (int yy = y - 1; yy <= y + h; ++yy)
    for (int xx = x - 1; xx <= x + w; ++xx) {
      // Ink at x = 0 starts its rim at −1, which the unsigned cast below would turn into a huge
      // coordinate.
      if (xx < 0 || yy < 0 || xx >= int(img.width) || yy >= int(img.height)) continue;
      uint8_t* p = img.pixel(uint32_t(xx), uint32_t(yy));
      // The core overwrites whatever is there, while the rim only replaces bare paper, so a stroke
      // drawn beside older ink never lightens it.
      const bool core = xx >= x && xx < x + w && yy >= y && yy < y + h;
      if (core) p[0] = p[1] = p[2] = 20;
      else if (p[0] == 245) p[0] = p[1] = p[2] = 90;
    }
}
// A page with four lines of writing, 512 × 384 times `s` (2: the working size).
RgbImage writtenPage(int s = 2) {
  RgbImage img = paper(uint32_t(512 * s), uint32_t(384 * s));
  // At scale 2 the lines start at y = 100, 160, 220 and 280, each 600 px wide and 8 px high from x
  // = 100. The prior tests place their new ink relative to these.
  for (int line = 0; line < 4; ++line) ink(img, 50 * s, (50 + 30 * line) * s, 300 * s, 4 * s);
  return img;
}
std::vector<uint8_t> pngOf(const RgbImage& img) { return encodePng(img); }
// The ordered JSON type keeps the keys as they were written, and the key order check depends on
// that.
nlohmann::ordered_json packetOf(const PhotoPayloadResult& r) {
  return nlohmann::ordered_json::parse(std::string(r.payload.begin(), r.payload.end()));
}

TEST(PhotoPayload, LargePhotoWithoutPriorSendsTheWholeWorkingImage) {
  RgbImage big = paper(4000, 3000);
  ink(big, 400, 400, 2000, 40);
  const auto jpeg = vision::encode_jpeg(big, 85);
  auto task = buildPhotoPayload(jpeg);
  auto result = async::runUntilDone(task);
  ASSERT_TRUE(result);
  // 4000 × 3000 is reduced to a longest side of 1024, so the height is 3000 · 1024 / 4000 = 768.
  EXPECT_EQ(result->baseline.width, 1024);
  EXPECT_EQ(result->baseline.height, 768);
  EXPECT_EQ(result->baseline.gray.size(), 1024u * 768u);
  const auto packet = packetOf(*result);
  std::vector<std::string> keys;
  for (const auto& [k, v] : packet.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"image", "crop_x", "crop_y", "regions"}));
  EXPECT_EQ(packet["crop_x"], 0);
  EXPECT_EQ(packet["crop_y"], 0);
  EXPECT_EQ(packet["regions"].dump(), R"([{"x":0,"y":0,"w":1024,"h":768}])");
  const auto png = app::decodeBase64Strict(packet["image"].get<std::string>());
  const RgbImage shown = vision::decode_png(png);
  // The picture sent is smaller than the region it shows: 1024 × 768 is reduced again to 600 ×
  // 450, while `regions` stays in working image pixels.
  EXPECT_EQ(shown.width, 600u);
  EXPECT_EQ(shown.height, 450u);
}

TEST(PhotoPayload, PriorDecidesWhatIsSent) {
  const RgbImage before = writtenPage();
  const auto first = buildPhotoPayloadSync(pngOf(before), std::nullopt);
  ASSERT_TRUE(first);
  const PhotoBaseline prior = first->baseline;

  // An empty result means there is nothing new to send.
  EXPECT_FALSE(buildPhotoPayloadSync(pngOf(before), prior)) << "the same page again";

  RgbImage near = before;
  ink(near, 100, 108, 600, 3);  // 1 to 3 px under the first line: inside the dilated old ink
  EXPECT_FALSE(buildPhotoPayloadSync(pngOf(near), prior));

  RgbImage word = before;
  ink(word, 300, 400, 60, 20);
  auto added = buildPhotoPayloadSync(pngOf(word), prior);
  ASSERT_TRUE(added);
  auto packet = packetOf(*added);
  // The box is the ink core with 16 px added on each side: x = 300 − 16 = 284 and w = 60 + 32 =
  // 92. The lighter rim does not count as ink, or the box would be 2 px wider.
  EXPECT_EQ(packet["regions"].dump(), R"([{"x":284,"y":384,"w":92,"h":52}])");
  EXPECT_EQ(packet["crop_x"], 284);
  EXPECT_EQ(packet["crop_y"], 384);
  EXPECT_EQ(added->baseline.gray, grayscaleBytes(word)) << "the baseline is the whole working image";

  RgbImage edge = before;
  ink(edge, 0, 500, 40, 30);
  auto atEdge = buildPhotoPayloadSync(pngOf(edge), prior);
  ASSERT_TRUE(atEdge);
  // The left side stops at 0 instead of −16, but the width is still 40 + 32 = 72.
  EXPECT_EQ(packetOf(*atEdge)["regions"].dump(), R"([{"x":0,"y":484,"w":72,"h":62}])");

  RgbImage speck = before;
  // A thousandth of 1024 × 768 is about 786 px², which the 60 × 20 word above exceeds with 1200.
  ink(speck, 800, 600, 20, 20);  // 400 px² is below a thousandth of the image
  EXPECT_FALSE(buildPhotoPayloadSync(pngOf(speck), prior));
}

TEST(PhotoPayload, PriorOfAnotherSizeIsRescaled) {
  const auto small = buildPhotoPayloadSync(pngOf(writtenPage(1)), std::nullopt);
  ASSERT_TRUE(small);
  // A photo below the working size is not enlarged, so this prior has half the width of the next
  // page.
  ASSERT_EQ(small->baseline.width, 512);
  RgbImage same = writtenPage(2);
  EXPECT_FALSE(buildPhotoPayloadSync(pngOf(same), small->baseline));
  ink(same, 300, 650, 80, 30);
  auto added = buildPhotoPayloadSync(pngOf(same), small->baseline);
  ASSERT_TRUE(added);
  EXPECT_EQ(packetOf(*added)["regions"].dump(), R"([{"x":284,"y":634,"w":112,"h":62}])");
  // The new baseline takes the size of the new photo, not that of the prior.
  EXPECT_EQ(added->baseline.width, 1024);
}

// Bytes that cannot be decoded end in an empty result rather than an exception.
TEST(PhotoPayload, NotAnImageGivesNone) {
  auto task = buildPhotoPayload({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  EXPECT_FALSE(async::runUntilDone(task));
}

TEST(PhotoPayload, ImageSteps) {
  EXPECT_EQ(otsu(std::vector<uint8_t>(100, 200)), 127) << "one grey value";
  std::vector<uint8_t> twoTone(100, 230);
  std::fill(twoTone.begin(), twoTone.begin() + 30, 20);
  // The threshold may equal the dark value itself. As `binarizeDark` takes only values strictly
  // below it, such a threshold would select no ink, which is why `ink` draws a rim.
  const int t = otsu(twoTone);
  EXPECT_GE(t, 20);
  EXPECT_LT(t, 230);
  EXPECT_EQ(binarizeDark({10, 126, 127, 200}, 127), (std::vector<uint8_t>{1, 1, 0, 0}));

  // A single pixel dilates into a 7 × 7 square, cut at the edges.
  std::vector<uint8_t> mask(10 * 10, 0);
  mask[1 * 10 + 1] = 1;
  const auto grown = dilate(mask, 10, 10);
  int set = 0;
  for (uint8_t v : grown) set += v;
  // Three pixels each way from (1, 1) reach from −2 to 4, and the cut at 0 leaves 0 to 4 on both
  // axes.
  EXPECT_EQ(set, 5 * 5);
  EXPECT_EQ(grown[4 * 10 + 4], 1);
  EXPECT_EQ(grown[5 * 10 + 5], 0);

  std::vector<uint8_t> current(10 * 10, 0), prior(10 * 10, 0);
  // Masks are indexed as y · width + x, so the new pixels are (3, 2) and (8, 6), and (5, 5) is in
  // both masks. The box is then 8 − 3 + 1 = 6 wide and 6 − 2 + 1 = 5 high.
  current[2 * 10 + 3] = current[6 * 10 + 8] = current[5 * 10 + 5] = 1;
  prior[5 * 10 + 5] = 1;
  EXPECT_EQ(diffBbox(current, prior, 10, 10), (Bbox{3, 2, 6, 5}));
  EXPECT_FALSE(diffBbox(prior, prior, 10, 10));

  // Each source pixel is repeated, not blended with its neighbour.
  EXPECT_EQ(resizeGray({1, 2, 3, 4}, 2, 2, 4, 2), (std::vector<uint8_t>{1, 1, 2, 2, 3, 3, 4, 4}));

  RgbImage px(1, 3);
  px.data = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  // The usual luma weights, rounded to nearest: green gives 0.587 · 255 = 149.7, hence 150.
  EXPECT_EQ(grayscaleBytes(px), (std::vector<uint8_t>{76, 150, 29}));

  RgbImage odd = paper(1001, 3);
  const RgbImage scaled = resizeToMaxSide(odd, 600);
  EXPECT_EQ(scaled.width, 600u);
  // 3 · 600 / 1001 is about 1.8, which rounds to 2.
  EXPECT_EQ(scaled.height, 2u);
  EXPECT_EQ(scaled.pixel(10, 1)[0], 245) << "a flat image stays flat";
  EXPECT_EQ(resizeToMaxSide(odd, 1001).width, 1001u);
}

}  // namespace
}  // namespace plumo::capture
