// Bridge functions 87 to 90 through the real Corvisk.so and the generated text detector.
#include <gtest/gtest.h>

#include <png.h>

#include <chrono>
#include <cstring>

#include "tests/engine/vision/written_pages.h"
#include "tests/support/engine_host.h"

namespace plumo::test {
namespace {

using bridge::Fn;
using namespace plumo::test::vision;
using plumo::vision::decode_jpeg;
using plumo::vision::encode_jpeg;

EngineHost& host() { return EngineHost::instance(); }

Bytes init(const std::string& path) { return host().call<Fn::pv_init>(path, 768.0f, 1024.0f); }
Bytes capture(const Bytes& jpeg) { return host().call<Fn::pv_capture>(jpeg); }
Bytes warp(const Bytes& bytes, const std::vector<float>& corners, uint32_t w, uint32_t h) {
  return host().call<Fn::pv_warp_jpeg>(bytes, corners, w, h, uint32_t(0));
}

// libpng is called twice: without a buffer it only reports the size needed, then it writes into a
// buffer of that size. The struct must be zeroed first, a row stride of 0 means tightly packed
// rows, and the last resize cuts the buffer to the bytes written.
Bytes png(const RgbImage& img) {
  png_image p;
  std::memset(&p, 0, sizeof p);
  p.version = PNG_IMAGE_VERSION;
  p.width = img.width;
  p.height = img.height;
  p.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&p, nullptr, &size, 0, img.data.data(), 0, nullptr);
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&p, out.data(), &size, 0, img.data.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// Writes another size into the first baseline frame header, height before width and high byte
// first. Data without such a header comes back unchanged.
Bytes declaring(Bytes jpeg, uint16_t w, uint16_t h) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = uint8_t(h >> 8), jpeg[i + 6] = uint8_t(h), jpeg[i + 7] = uint8_t(w >> 8), jpeg[i + 8] = uint8_t(w);
      break;
    }
  return jpeg;
}

// On a failed status the payload is an error text, so it is reported and an empty result returned
// instead of being read as a capture.
bridge::PvCaptureDto captured(const Bytes& env) {
  EXPECT_EQ(statusOf(env), 0) << textOf(env);
  return statusOf(env) == 0 ? valueOf<bridge::PvCaptureDto>(env) : bridge::PvCaptureDto{};
}

// The fixed seed draws the same word each time, and the repeated captures below rely on that.
RgbImage smallPage() {
  RgbImage page = filled(800, 600, 240);
  drawWord(page, 100, 100, 400, 80, 3, 4);
  return page;
}

}  // namespace

// First in the file: the engine's slot is process-wide and this needs it empty.
TEST(PhotoBridge, BeforeAnyInit) {
  Bytes before = capture(encode_jpeg(smallPage(), 90));
  ASSERT_EQ(statusOf(before), 1);
  EXPECT_EQ(textOf(before), "pv_capture: not initialised; call pv_init first");
  EXPECT_EQ(statusOf(host().call<Fn::pv_reset>()), 0);
  // A failed init must leave the slot empty, so the capture after it gets the same refusal as
  // before.
  Bytes missing = init("/nonexistent/PP-OCRv5_mobile_det.mnn");
  ASSERT_EQ(statusOf(missing), 1);
  EXPECT_EQ(textOf(missing), "pv_init: load PaddleOCR detection model");
  EXPECT_EQ(textOf(capture(encode_jpeg(smallPage(), 90))), "pv_capture: not initialised; call pv_init first");
}

TEST(PhotoBridge, ErrorsAndPicturesOfOtherFormats) {
  ASSERT_EQ(statusOf(init(PLUMO_TEXT_DETECTOR)), 0);
  // A failed init must not throw away the detector loaded just before it; the next capture still
  // works.
  ASSERT_EQ(statusOf(init("/nonexistent/x.mnn")), 1);
  EXPECT_EQ(captured(capture(encode_jpeg(smallPage(), 90))).message.rfind("baseline; ", 0), 0u);  // the earlier state

  Bytes six = warp(encode_jpeg(smallPage(), 90), {0, 0, 1, 0, 1, 1}, 768, 1024);
  EXPECT_EQ(textOf(six), "pv_warp_jpeg: corners must have 8 floats, got 6");
  // The same PNG gets two answers: capture takes JPEG only, while the warp reads PNG as well and
  // gives back a JPEG.
  const Bytes pngBytes = png(smallPage());
  Bytes asCapture = capture(pngBytes);
  ASSERT_EQ(statusOf(asCapture), 1);
  EXPECT_EQ(textOf(asCapture), "pv_capture: decode JPEG");
  Bytes warped = warp(pngBytes, {0, 0, 799, 0, 799, 599, 0, 599}, 400, 300);
  ASSERT_EQ(statusOf(warped), 0) << textOf(warped);
  EXPECT_EQ(decode_jpeg(valueOf<Bytes>(warped)).width, 400u);
  EXPECT_EQ(textOf(warp(pngBytes, {0, 0, 799, 0, 799, 599, 0, 599}, 0, 1024)),
            "pv_warp_jpeg: output size 0x1024 is out of range");

  // A header declaring 60,000 × 60,000 fails before any pixel is allocated; the next call is answered.
  const auto started = std::chrono::steady_clock::now();
  Bytes huge = capture(declaring(encode_jpeg(smallPage(), 90), 60000, 60000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(textOf(huge), "pv_capture: decode JPEG");
  // The refused header left the baseline in place: the same page is compared with it and has
  // nothing new.
  EXPECT_EQ(captured(capture(encode_jpeg(smallPage(), 90))).message, "no new content detected");
}

TEST(PhotoBridge, AUsersSequence) {
  ASSERT_EQ(statusOf(init(PLUMO_TEXT_DETECTOR)), 0);
  std::vector<Word> more = baselineWords();
  more.push_back(kNewWord);
  // The two photos differ in pose and in one added word. Only the word may count as new content,
  // which is the single detection expected in step 1.
  const Bytes first = encode_jpeg(photograph(writtenPage(baselineWords()), firstPose(), kPhotoW, kPhotoH), 90);
  const Bytes second = encode_jpeg(photograph(writtenPage(more), secondPose(), kPhotoW, kPhotoH), 90);

  bridge::PvCaptureDto base = captured(capture(first));
  EXPECT_EQ(base.step, 0u);
  EXPECT_EQ(base.message, "baseline; " + std::to_string(base.strokes.size()) + " strokes");
  EXPECT_FALSE(base.strokes.empty());
  for (const auto& s : base.strokes)
    for (size_t i = 1; i < s.cubics.size(); ++i) {  // a chain: each segment starts where the one before ended
      EXPECT_EQ(s.cubics[i].x0, s.cubics[i - 1].x3);
      EXPECT_EQ(s.cubics[i].y0, s.cubics[i - 1].y3);
    }

  bridge::PvCaptureDto next = captured(capture(second));
  EXPECT_EQ(next.step, 1u);
  EXPECT_EQ(next.message, std::to_string(next.strokes.size()) + " strokes from 1 new dets");

  // Reset forgets the baseline but keeps the detector: with no further init, the photo that was
  // step 1 becomes a new baseline at step 0.
  ASSERT_EQ(statusOf(host().call<Fn::pv_reset>()), 0);
  EXPECT_EQ(captured(capture(second)).step, 0u);
  ASSERT_EQ(statusOf(host().call<Fn::pv_reset>()), 0);
  const Bytes blank = encode_jpeg(photograph(writtenPage({}), firstPose(), kPhotoW, kPhotoH), 90);
  // A page without ink is a valid baseline with no strokes, not an error.
  bridge::PvCaptureDto empty = captured(capture(blank));
  EXPECT_EQ(empty.step, 0u);
  EXPECT_EQ(empty.message, "baseline; 0 strokes");
}

}  // namespace plumo::test
