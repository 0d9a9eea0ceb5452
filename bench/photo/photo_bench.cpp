// bridge functions 87 and 90 called in process on a 4032 × 3024 photo, against a bare libjpeg decode
// of the same bytes.
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include "engine/bridge/ops.h"
#include "tests/engine/vision/written_pages.h"

namespace {

using namespace plumo::test::vision;
namespace ops = plumo::bridge::ops;

constexpr uint32_t kW = 4032, kH = 3024;

// The portrait page turned a quarter into the landscape frame, its centre on the photo centre.
Mat3 shot(double scale, double degrees, double keystone) {
  // The right-hand matrix acts first: it moves page point (1000, 1300) to the origin, so the pose
  // scales and turns about that point and then sets it on (2016, 1512).
  return mul(pose(scale, degrees, kW / 2.0, kH / 2.0, keystone), Mat3{1, 0, -1000, 0, 1, -1300, 0, 0, 1});
}

struct Photos {
  std::vector<uint8_t> first, second;
  Photos() {
    std::vector<Word> more = baselineWords();
    more.push_back(kNewWord);
    first = plumo::vision::encode_jpeg(photograph(writtenPage(baselineWords()), shot(1.72, 91.5, 0), kW, kH), 90);
    // This shot has the extra word and also differs in scale, keystone and angle (by 3 degrees),
    // so the two photos do not line up pixel for pixel.
    second = plumo::vision::encode_jpeg(photograph(writtenPage(more), shot(1.7, 94.5, 0.00001), kW, kH), 90);
  }
};

const Photos& photos() {
  static Photos p;
  return p;
}

void BM_LibjpegDecode(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = photos().second;
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The error handler must be set before jpeg_create_decompress, which already reports through
    // it. The standard one ends the process on a fatal error, so no result is checked below.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    // jpeg_read_header fills in default output settings and jpeg_start_decompress acts on them, so
    // the colour space has to be set between the two.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    std::vector<uint8_t> rgb(size_t(cinfo.output_width) * cinfo.output_height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = rgb.data() + size_t(cinfo.output_scanline) * cinfo.output_width * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(rgb.data());
  }
}

void BM_FollowUpCapture(benchmark::State& state) {
  if (!ops::pv_init(PLUMO_TEXT_DETECTOR, 768, 1024).ok()) {
    state.SkipWithError("pv_init failed");
    return;
  }
  size_t strokes = 0;
  for (auto _ : state) {
    // The reset and the first photo's capture are setup: they run with the timer stopped, so the
    // time covers the second capture, taken on top of the first.
    state.PauseTiming();
    (void)ops::pv_reset();
    auto base = ops::pv_capture(photos().first);
    state.ResumeTiming();
    auto next = ops::pv_capture(photos().second);
    if (!base.ok() || !next.ok()) {
      state.SkipWithError("capture failed");
      return;
    }
    strokes = next.value().strokes.size();
    state.SetLabel(next.value().message);
    // A capture can succeed and still not end at step 1; that run is reported as an error carrying
    // the capture's own message.
    if (next.value().step != 1) state.SkipWithError(next.value().message.c_str());
  }
  state.counters["strokes"] = double(strokes);
}

void BM_WarpTo768x1024(benchmark::State& state) {
  // Four x, y pairs in photo pixels, clockwise from the top left: (300, 150), (3700, 250), (3600,
  // 2900), (400, 2800).
  const std::vector<float> corners{300, 150, 3700, 250, 3600, 2900, 400, 2800};
  for (auto _ : state) {
    auto out = ops::pv_warp_jpeg(photos().second, corners, 768, 1024, 1);
    if (!out.ok()) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out.value().data());
  }
}

}  // namespace

BENCHMARK(BM_LibjpegDecode)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_FollowUpCapture)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_WarpTo768x1024)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
