// Photo packet vs decode, and a camera frame's way to the screen.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cstring>
#include <random>

#include "capture/pages/capture_pages.h"
#include "capture/photo/photo_payload.h"
#include "engine/vision/image_codec.h"

namespace plumo::capture {
namespace {

// A page of 4000 × 3000 with lines of writing (and one more word on the second photo), with a
// little sensor noise so the JPEG is a photo's size.
std::vector<uint8_t> pagePhoto(bool withWord) {
  vision::RgbImage img(4000, 3000);
  std::mt19937 noise(7);
  for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = uint8_t(230 + noise() % 12);
  auto ink = [&](int x, int y, int w, int h) {
    for (int yy = y; yy < y + h; ++yy)
      for (int xx = x; xx < x + w; ++xx) std::memset(img.pixel(uint32_t(xx), uint32_t(yy)), 25, 3);
  };
  for (int line = 0; line < 20; ++line)
    for (int word = 0; word < 8; ++word) ink(300 + word * 420, 300 + line * 120, 300, 14);
  if (withWord) ink(500, 2750, 500, 40);
  return vision::encode_jpeg(img, 90);
}

const std::vector<uint8_t>& before() {
  static const auto b = pagePhoto(false);
  return b;
}
const std::vector<uint8_t>& after() {
  static const auto a = pagePhoto(true);
  return a;
}

void BM_DecodeJpegAlone(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vision::decode_jpeg(after()));
}
BENCHMARK(BM_DecodeJpegAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PhotoPayloadWithPrior(benchmark::State& state) {
  const auto prior = buildPhotoPayloadSync(before(), std::nullopt)->baseline;
  for (auto _ : state) {
    auto r = buildPhotoPayloadSync(after(), prior);
    if (!r) state.SkipWithError("no packet");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PhotoPayloadWithPrior)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The app sink's mapped buffer copied into the frame the main loop gets, then painted to cover a
// 1600 × 1000 page, as the preview does each frame.
void BM_FrameFromSinkToPainted(benchmark::State& state) {
  std::vector<uint8_t> mapped(size_t(1280) * 720 * 4);
  std::mt19937 noise(3);
  for (auto& b : mapped) b = uint8_t(noise());
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1600, 1000);
  cairo_t* cr = cairo_create(target);
  for (auto _ : state) {
    auto frame = std::make_shared<CameraFrame>();
    frame->width = 1280;
    frame->height = 720;
    frame->stride = 1280 * 4;
    frame->pixels.assign(mapped.begin(), mapped.end());
    paintCameraFrame(cr, ui::Size{1600, 1000}, frame.get());
    cairo_surface_flush(target);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(target);
}
BENCHMARK(BM_FrameFromSinkToPainted)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace plumo::capture
