// The GStreamer camera on its test source and on a still image: frames reach the main loop, a
// picture is the frame as a JPEG whose file goes once read, and "setMirror" flips it.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/platform/method_channels.h"
#include "base/async/main_context.h"
#include "capture/camera/gst_camera_plugin.h"
#include "capture/photo/photo_payload.h"
#include "engine/vision/image_codec.h"

namespace plumo::capture {
namespace {

namespace fs = std::filesystem;

// These tests run the GStreamer camera plugin on sources chosen through an environment variable: a
// test pattern, a PNG written by the test, or none. Frames and finished tasks arrive through the
// default GLib main context, so the wait and settle helpers keep iterating it; without that
// nothing would progress. Pictures are taken as files, read back, decoded and compared with the
// expected size or image, before and after mirroring through the method channel.
template <class T>
T wait(async::Task<T>& t) {
  // The iteration may block, so the deadline is looked at only when an event wakes the loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!t.done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  return t.get();
}
template <class T>
T wait(async::Task<T>&& t) {
  return wait(t);
}

// Mean absolute difference of two pictures of one size, over all channels.
double meanDifference(const vision::RgbImage& a, const vision::RgbImage& b) {
  // Runs over the length of a, so b must hold at least as much data; the first picture's size is
  // asserted before it is compared.
  double sum = 0;
  for (size_t i = 0; i < a.data.size(); ++i) sum += std::abs(int(a.data[i]) - int(b.data[i]));
  return sum / double(a.data.size());
}

// Red rises from left to right and blue jumps at x = 200, so the picture differs clearly from its
// mirror image. Green rises downwards and would show a vertical flip.
vision::RgbImage still() {
  vision::RgbImage img(640, 360);
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      uint8_t* p = img.pixel(x, y);
      p[0] = uint8_t(x * 255 / 639);
      p[1] = uint8_t(y * 255 / 359);
      p[2] = x < 200 ? 30 : 220;
    }
  return img;
}

vision::RgbImage mirrored(const vision::RgbImage& in) {
  vision::RgbImage out(in.width, in.height);
  // Column x takes column width - 1 - x: at width 640, column 0 takes column 639. All three
  // channels are copied together.
  for (uint32_t y = 0; y < in.height; ++y)
    for (uint32_t x = 0; x < in.width; ++x) std::copy_n(in.pixel(in.width - 1 - x, y), 3, out.pixel(x, y));
  return out;
}

vision::RgbImage picture(CameraController& camera) {
  const std::string path = wait(camera.takePicture());
  // The permissions must be checked before readPicture, which removes the file. Only the owner may
  // read or write the picture, and only the owner may enter its directory.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(fs::path(path).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  const auto bytes = readPicture(path);
  EXPECT_FALSE(fs::exists(path)) << "gone once read";
  return vision::decode_jpeg(bytes);
}

void setMirror(const CameraController& camera, bool on) {
  // Goes through the channel, as the page does, and picks the camera by its id.
  auto r = app::MethodChannels::instance().invoke(kCameraChannel, "setMirror",
                                                  {{"cameraId", camera.cameraId()}, {"mirrored", on}});
  ASSERT_FALSE(std::holds_alternative<app::ChannelError>(r));
}

// Frames after a change of the flip: a few are let through first.
void settle(CameraController& camera, int frames) {
  int seen = 0;
  // The listener captures a local counter by reference, so it has to be removed before this
  // function returns.
  const int token = camera.addFrameListener([&] { ++seen; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen < frames && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  camera.removeFrameListener(token);
}

TEST(GstCamera, TheTestSourceGivesFramesAndPictures) {
  ::setenv("PLUMO_CAMERA_SOURCE", "test", 1);
  GstCameraPlugin plugin;
  const auto cameras = wait(plugin.availableCameras());
  ASSERT_FALSE(cameras.empty());
  // The source from the environment is listed last, after whatever devices the machine has, hence
  // back().
  EXPECT_EQ(cameras.back(), (CameraDescription{"Test camera", LensDirection::external}));
  auto camera = wait(plugin.createCamera(cameras.back(), ResolutionPreset::high, false));
  wait(camera->initialize());
  EXPECT_TRUE(camera->initialized());
  // latestFrame has something to give only once frames have come in.
  settle(*camera, 3);
  auto frame = camera->latestFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1280);
  EXPECT_EQ(frame->height, 720);
  EXPECT_DOUBLE_EQ(camera->aspectRatio(), 16.0 / 9.0);
  const auto shot = picture(*camera);
  EXPECT_EQ(shot.width, 1280u);
  EXPECT_EQ(shot.height, 720u);
  wait(camera->dispose());

  // No camera has the id 999, so the call must come back as an error.
  auto unknown = app::MethodChannels::instance().invoke(kCameraChannel, "setMirror", {{"cameraId", 999}, {"mirrored", true}});
  EXPECT_TRUE(std::holds_alternative<app::ChannelError>(unknown));
}

TEST(GstCamera, AStillImageIsShownAsItIsAndMirrored) {
  char tmpl[] = "/tmp/plumo_still_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string path = dir + "/page photo.png";
  const auto image = still();
  {
    const auto png = encodePng(image);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
  }
  ::setenv("PLUMO_CAMERA_SOURCE", path.c_str(), 1);
  GstCameraPlugin plugin;
  const auto cameras = wait(plugin.availableCameras());
  ASSERT_FALSE(cameras.empty());
  EXPECT_EQ(cameras.back().name, "Still page photo.png");
  auto camera = wait(plugin.createCamera(cameras.back(), ResolutionPreset::high, false));
  wait(camera->initialize());
  settle(*camera, 2);
  const auto shot = picture(*camera);
  ASSERT_EQ(shot.width, image.width);
  ASSERT_EQ(shot.height, image.height);
  // JPEG is lossy, so a mean difference of up to 3 levels per channel is allowed. A picture
  // flipped the wrong way is far beyond that.
  EXPECT_LE(meanDifference(shot, image), 3.0);

  setMirror(*camera, true);
  settle(*camera, 4);
  const auto flipped = picture(*camera);
  EXPECT_LE(meanDifference(flipped, mirrored(image)), 3.0);
  // Turning the mirror off must bring back the original, which shows that the flag sets the flip
  // and does not toggle it.
  setMirror(*camera, false);
  settle(*camera, 4);
  EXPECT_LE(meanDifference(picture(*camera), image), 3.0);
  // The camera is released before the image file it shows is deleted.
  camera.reset();
  fs::remove_all(dir);
}

TEST(GstCamera, NoDeviceAndNoSettingListsNothing) {
  ::unsetenv("PLUMO_CAMERA_SOURCE");
  GstCameraPlugin plugin;
  // The machine may have real cameras, so the list need not be empty; only the test source must be
  // absent.
  for (const auto& c : wait(plugin.availableCameras())) EXPECT_NE(c.name, "Test camera");
}

}  // namespace
}  // namespace plumo::capture
