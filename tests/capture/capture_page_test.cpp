// The camera page's logic with a fake camera plugin (there is no camera here) and the engine's
// real warp: which camera starts, switching and mirroring under the right names, the shutter's
// review, and calibration; and the page's controls laid out headless.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>

#include "app/bridge/engine_calls.h"
#include "app/platform/method_channels.h"
#include "app/platform/preferences.h"
#include "base/async/fake_scheduler.h"
#include "capture/pages/camera_capture_state.h"
#include "capture/pages/capture_pages.h"
#include "engine/vision/image_codec.h"
#include "tests/capture/engine_binding.h"
#include "ui/input.h"
#include "ui/root.h"
#include "ui/semantic_tree.h"

namespace plumo::capture {
namespace {

namespace fs = std::filesystem;

// A fake plugin hands out controllers that write a prepared picture to disk, so the camera page's
// logic runs without hardware. CapturePageTest builds the page state around it, with lambdas in
// place of the review and calibration pages that record their input and return preset answers,
// while warping goes through the real engine. Preferences and the camera channel are process-wide,
// so the fixture sets them up and undoes them for each test. Later tests lay out the real page on
// a headless root and tap through the pushed review and calibration pages.
struct FakeCameras : CameraPlugin {
  std::vector<CameraDescription> cameras;
  std::set<std::string> failing;  // cameras whose start fails
  Bytes picture;
  std::string dir;
  int created = 0;

  // Holds a reference to the plugin, which must outlive it. The failing set and the picture are
  // read at call time, so a test can change them after the controller exists.
  struct Controller : CameraController {
    Controller(FakeCameras& o, CameraDescription d, int i) : owner(o), camera(std::move(d)), id(i) {}
    int cameraId() const override { return id; }
    const CameraDescription& description() const override { return camera; }
    async::Task<void> initialize() override {
      if (owner.failing.count(camera.name)) throw std::runtime_error("device busy");
      started = true;
      co_return;
    }
    bool initialized() const override { return started; }
    double aspectRatio() const override { return 16.0 / 9.0; }
    async::Task<std::string> takePicture() override {
      // Numbering starts at 1 for each controller, so the first shot of a page is shot-1.jpg, the
      // name the shutter test looks for.
      const std::string path = owner.dir + "/shot-" + std::to_string(++shots) + ".jpg";
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(owner.picture.data()),
                                                  std::streamsize(owner.picture.size()));
      co_return path;
    }
    async::Task<void> dispose() override { co_return; }
    std::shared_ptr<const CameraFrame> latestFrame() const override { return nullptr; }
    int addFrameListener(std::function<void()>) override { return 1; }
    void removeFrameListener(int) override {}
    FakeCameras& owner;
    CameraDescription camera;
    int id;
    bool started = false;
    int shots = 0;
  };

  async::Task<std::vector<CameraDescription>> availableCameras() override { co_return cameras; }
  async::Task<std::unique_ptr<CameraController>> createCamera(const CameraDescription& c, ResolutionPreset preset,
                                                              bool audio) override {
    // The page must ask for the high preset without audio; this is checked at every camera start.
    EXPECT_EQ(preset, ResolutionPreset::high);
    EXPECT_FALSE(audio);
    // Ids count up from 1 over the plugin's life. The second camera opened in a test therefore has
    // id 2, whatever its place in the list.
    co_return std::make_unique<Controller>(*this, c, ++created);
  }
};

class CapturePageTest : public ::testing::Test {
 protected:
  CapturePageTest() {
    char tmpl[] = "/tmp/plumo_capture_XXXXXX";
    dir = ::mkdtemp(tmpl);
    plugin.dir = dir;
    app::Preferences::resetForTests();
    app::Preferences::setPrefix("plumo_test.");
    app::Preferences::setFilePath(dir + "/preferences.json");
    // The warp dependency calls the real engine, so the engine must be bound before a calibrated
    // shutter runs.
    test::bindEngine();
    vision::RgbImage photo(640, 480);
    std::fill(photo.data.begin(), photo.data.end(), uint8_t(200));
    plugin.picture = vision::encode_jpeg(photo, 90);
    // Records each call as the method name, a space and its JSON arguments, and answers success
    // with a null value.
    app::MethodChannels::instance().setHandler(kCameraChannel, [this](const std::string& m, const nlohmann::json& a) {
      mirrorCalls.push_back(m + " " + a.dump());
      return app::ChannelResult{nlohmann::json()};
    });
  }
  ~CapturePageTest() override {
    // The handler captured this fixture, so it must be gone from the process-wide channel before
    // the fixture is destroyed.
    app::MethodChannels::instance().setHandler(kCameraChannel, nullptr);
    app::Preferences::resetForTests();
    fs::remove_all(dir);
  }
  app::Preferences& prefs() { return app::Preferences::instance(); }

  // Builds a fresh page state on the shared plugin and preferences. Calling it twice in one test
  // acts like leaving the page and opening it again: only what was stored carries over.
  std::unique_ptr<CameraCaptureState> page() {
    CameraCaptureDeps d;
    d.plugin = &plugin;
    d.preferences = &prefs();
    d.openReview = [this](Bytes b, bool warped) -> async::Task<std::optional<Bytes>> {
      reviewed.push_back({b, warped});
      co_return reviewAnswer;
    };
    d.openCalibration = [this](Bytes, CameraWarp initial) -> async::Task<std::optional<CameraWarp>> {
      calibrationStart = initial;
      co_return calibrationAnswer;
    };
    d.warpJpeg = [](Bytes jpeg, std::vector<float> corners, uint32_t w, uint32_t h, uint32_t turns) {
      return app::pvWarpJpeg(jpeg, corners, w, h, turns);
    };
    // Passes the bytes through unchanged, which lets a raw review be compared byte for byte with
    // the plugin's picture.
    d.bakeOrientation = [](Bytes b) { return async::ready(std::move(b)); };
    d.close = [this](std::optional<Bytes> r) { closedWith = std::move(r); };
    return std::make_unique<CameraCaptureState>(std::move(d));
  }
  template <class T>
  T run(async::Task<T>&& t) {
    return async::runUntilDone(t);
  }

  std::string dir;
  FakeCameras plugin;
  std::vector<std::string> mirrorCalls;
  std::vector<std::pair<Bytes, bool>> reviewed;
  // Empty stands for Retake; bytes stand for Use.
  std::optional<Bytes> reviewAnswer;
  std::optional<CameraWarp> calibrationAnswer;
  // The warp the calibration page was opened with, kept to check what the page offers as a
  // starting point.
  std::optional<CameraWarp> calibrationStart;
  // The outer optional tells whether the page closed at all, the inner one whether it closed with
  // a photo. Going back sets the outer and leaves the inner empty.
  std::optional<std::optional<Bytes>> closedWith;
};

using L = LensDirection;

TEST_F(CapturePageTest, StartsOnTheStoredCameraElseTheBackOneElseTheFirst) {
  struct Case {
    std::vector<CameraDescription> cameras;
    std::optional<std::string> stored;
    int index;
  };
  // A stored name that matches no camera falls through to the back camera, then to index 0; a
  // front camera gets no preference. In the last case the stored "C" wins over a back camera.
  const std::vector<Case> cases{
      {{{"A", L::external}, {"B", L::back}}, "gone", 1},
      {{{"A", L::external}, {"C", L::front}}, "gone", 0},
      {{{"A", L::external}, {"C", L::front}}, std::nullopt, 0},
      {{{"A", L::back}, {"C", L::front}}, "C", 1},
  };
  for (const auto& c : cases) {
    plugin.cameras = c.cameras;
    // Preferences last from one case to the next, so a case without a stored name has to remove
    // the one set before it.
    if (c.stored)
      prefs().setString(kCaptureIndexKey, *c.stored);
    else
      prefs().remove(kCaptureIndexKey);
    auto p = page();
    run(p->bootstrap());
    EXPECT_EQ(p->index(), c.index);
    ASSERT_TRUE(p->initialized());
    EXPECT_EQ(p->controller()->description().name, c.cameras[size_t(c.index)].name);
  }
}

TEST_F(CapturePageTest, NoCameraOrAFailedStartShowsItsMessage) {
  // The plugin's list is still empty here, so bootstrap finds nothing to open.
  auto none = page();
  run(none->bootstrap());
  EXPECT_EQ(none->error(), "No cameras available");
  plugin.cameras = {{"A", L::external}};
  plugin.failing = {"A"};
  auto failed = page();
  run(failed->bootstrap());
  EXPECT_EQ(failed->error(), "Camera init failed");
  EXPECT_FALSE(failed->initialized());
  failed->back();
  // Checked in two steps: close was called, and it was called without a photo.
  ASSERT_TRUE(closedWith);
  EXPECT_FALSE(*closedWith);
}

TEST_F(CapturePageTest, SwitchingAndMirroringNameTheCameraShown) {
  plugin.cameras = {{"Desk", L::external}, {"Lid", L::external}};
  // Only Lid has a stored mirror, so the setting must be looked up again by name after the switch.
  prefs().setBool(mirrorKey("Lid"), true);
  auto p = page();
  run(p->bootstrap());
  EXPECT_EQ(p->cameraLabel(), "1/2 \xC2\xB7 Desk");
  run(p->switchCamera());
  EXPECT_EQ(p->cameraLabel(), "2/2 \xC2\xB7 Lid");
  EXPECT_EQ(prefs().getString(kCaptureIndexKey), "Lid");
  EXPECT_TRUE(p->mirrored()) << "Lid's own mirror";
  // A single call: Desk has no stored mirror and sends none. The id is 2 because Lid's controller
  // was the second one created.
  EXPECT_EQ(mirrorCalls, (std::vector<std::string>{R"(setMirror {"cameraId":2,"mirrored":true})"}));

  // The switch back fails: Lid stays shown, and so do its index, its name and its settings.
  plugin.failing = {"Desk"};
  run(p->switchCamera());
  EXPECT_FALSE(p->switching());
  EXPECT_EQ(p->cameraLabel(), "2/2 \xC2\xB7 Lid");
  EXPECT_EQ(prefs().getString(kCaptureIndexKey), "Lid");
  // Lid's mirror was on, so this stores false under Lid. Nothing may appear under Desk, the camera
  // that failed to open.
  run(p->toggleMirror());
  EXPECT_EQ(prefs().getBool(mirrorKey("Lid")), false);
  EXPECT_FALSE(prefs().getBool(mirrorKey("Desk")));
  EXPECT_EQ(p->mirrorTooltip(), "Enable horizontal mirror (selfie view)");
  // Anything but the identity will do here, since saving the identity clears the entry instead of
  // writing it.
  calibrationAnswer = CameraWarp{{WarpPoint{0.1, 0.1}, WarpPoint{0.9, 0.1}, WarpPoint{0.9, 0.9}, WarpPoint{0.1, 0.9}}, 0};
  run(p->onCalibrate());
  EXPECT_TRUE(prefs().getString("cam.warp.Lid"));
  EXPECT_FALSE(prefs().getString("cam.warp.Desk"));

  // A plugin without the method is ignored silently.
  app::MethodChannels::instance().setHandler(kCameraChannel, nullptr);
  // The mirror was off after the last toggle; it still turns on although no handler takes the
  // call.
  run(p->toggleMirror());
  EXPECT_TRUE(p->mirrored());
}

TEST_F(CapturePageTest, TheShutterReviewsRawOrWarpedPhotos) {
  plugin.cameras = {{"Desk", L::external}};
  auto p = page();
  run(p->bootstrap());

  run(p->onShutter());  // uncalibrated; the review answers Retake
  ASSERT_EQ(reviewed.size(), 1u);
  EXPECT_EQ(reviewed[0].first, plugin.picture) << "the camera's bytes";
  EXPECT_FALSE(reviewed[0].second);
  EXPECT_FALSE(p->busy()) << "back at the camera, shutter usable";
  EXPECT_FALSE(closedWith);
  EXPECT_FALSE(fs::exists(dir + "/shot-1.jpg")) << "the picture file is gone once read";

  // Identity corners with one turn is a warp: the engine's 768 × 1024 page turned to 1024 × 768.
  calibrationAnswer = CameraWarp{CameraWarp::identity().corners, 1};
  run(p->onCalibrate());
  EXPECT_EQ(calibrationStart, CameraWarp::identity());
  ASSERT_TRUE(p->warp());
  EXPECT_EQ(p->cropTooltip(), "Adjust crop / rotation");
  // Bytes that are no picture at all, so finding them in closedWith shows that the page returns
  // the review's answer and not its own copy.
  reviewAnswer = Bytes{1, 2, 3};
  run(p->onShutter());
  ASSERT_EQ(reviewed.size(), 2u);
  EXPECT_TRUE(reviewed[1].second);
  // The reviewed bytes are decoded because the size after the turn is what tells a warped page
  // from the 640 × 480 shot.
  const auto warped = vision::decode_jpeg(reviewed[1].first);
  EXPECT_EQ(warped.width, 1024u);
  EXPECT_EQ(warped.height, 768u);
  ASSERT_TRUE(closedWith);
  EXPECT_EQ(*closedWith, (Bytes{1, 2, 3})) << "Use gives the reviewed bytes";

  // Reset and save: the identity clears the stored calibration.
  auto again = page();
  run(again->bootstrap());
  ASSERT_TRUE(again->warp());
  calibrationAnswer = CameraWarp::identity();
  run(again->onCalibrate());
  EXPECT_FALSE(again->warp());
  EXPECT_FALSE(prefs().getString("cam.warp.Desk"));
  EXPECT_EQ(again->cropTooltip(), "Set crop region");
}

TEST_F(CapturePageTest, AFailedCaptureLeavesTheShutterUsable) {
  plugin.cameras = {{"Desk", L::external}};
  // Two bytes that do not decode as a JPEG. The camera still delivers them, and the failure comes
  // later, in the warp.
  plugin.picture = {'n', 'o'};
  auto p = page();
  run(p->bootstrap());
  // A calibration is needed for this failure: without one the raw bytes would go to the review
  // undecoded.
  calibrationAnswer = CameraWarp{CameraWarp::identity().corners, 2};
  run(p->onCalibrate());
  run(p->onShutter());
  EXPECT_TRUE(reviewed.empty());
  EXPECT_FALSE(p->busy());
  EXPECT_FALSE(closedWith);
}

TEST(ReviewLabel, KilobytesAreTruncated) {
  // 1023 / 1024 is 0 in whole numbers, and 3071 / 1024 below is 2.
  EXPECT_EQ(reviewLabel(1023, false), "Raw photo (0 KB) \xE2\x80\x94 no calibration applied");
  EXPECT_EQ(reviewLabel(2048 + 1023, true), "Warped output (2 KB)");
}

// The page's buttons by their names, laid out at 1000 × 700.
std::map<std::string, ui::Rect> buttons(ui::UiRoot& root) {
  // Keyed by label, so of two buttons with the same label the later one would win.
  std::map<std::string, ui::Rect> out;
  for (const auto& n : root.semantics())
    if (n.role == "button") out[n.label] = n.rect;
  return out;
}

TEST_F(CapturePageTest, OneCameraHasNoSwitchAndTheMirrorAtTheFarRight) {
  async::FakeScheduler clock;
  ui::UiRoot root(clock);
  root.resize({1000, 700});
  plugin.cameras = {{"Desk", L::external}};
  root.setContent(cameraCapturePage({.plugin = &plugin, .preferences = &prefs()}));
  // Each round empties the main context without blocking, moves the fake clock by 20 ms and
  // renders, so startup tasks, timers and layout can each build on the round before.
  for (int i = 0; i < 5; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    clock.advance(async::Millis(20));
    root.render(1);
  }
  if (std::getenv("PLUMO_PAGE_PNG")) root.render(1)->writePng("/tmp/plumo_capture_page.png");
  auto one = buttons(root);
  ASSERT_TRUE(one.count("Enable horizontal mirror (selfie view)"));
  EXPECT_FALSE(one.count("Switch camera"));
  // The button's right edge sits 16 pixels in from the 1000-pixel width, at 984.
  EXPECT_NEAR(one["Enable horizontal mirror (selfie view)"].right(), 1000 - 16, 1);
  EXPECT_TRUE(one.count("Set crop region"));
  EXPECT_TRUE(one.count("Take photo"));

  plugin.cameras = {{"Desk", L::external}, {"Lid", L::external}};
  // A second root with a new page, so that startup runs again and sees both cameras.
  ui::UiRoot second(clock);
  second.resize({1000, 700});
  second.setContent(cameraCapturePage({.plugin = &plugin, .preferences = &prefs()}));
  for (int i = 0; i < 5; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    clock.advance(async::Millis(20));
    second.render(1);
  }
  auto two = buttons(second);
  ASSERT_TRUE(two.count("Switch camera"));
  EXPECT_NEAR(two["Switch camera"].right(), 1000 - 16, 1);
  // The switch takes the far right place and the mirror moves to its left.
  EXPECT_LT(two["Enable horizontal mirror (selfie view)"].right(), two["Switch camera"].x);
}

// A pushed page on a headless root, driven by taps on its buttons.
class PushedPage : public ::testing::Test {
 protected:
  PushedPage() { root.resize({1000, 700}); }
  // Twenty rounds of 20 ms make 400 ms of fake time, which lets pushed pages and finished tasks
  // show up in the semantic tree.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      clock.advance(async::Millis(20));
      root.render(1);
    }
  }
  bool shows(const std::string& label) {
    for (const auto& n : root.semantics())
      if (n.label == label) return true;
    return false;
  }
  // Presses and releases at the centre of the first node with this label, then settles, so the
  // caller can check the result at once. A missing label is reported as a test failure.
  void tap(const std::string& label) {
    for (const auto& n : root.semantics())
      if (n.label == label) {
        const ui::Point at{n.rect.x + n.rect.width / 2, n.rect.y + n.rect.height / 2};
        root.dispatchPointer({.phase = ui::PointerPhase::down, .position = at});
        root.dispatchPointer({.phase = ui::PointerPhase::up, .position = at});
        settle();
        return;
      }
    ADD_FAILURE() << "no " << label;
  }
  // Declared before root, which is constructed with it and so must also be destroyed first.
  async::FakeScheduler clock;
  ui::UiRoot root{clock};
};

TEST_F(PushedPage, TheReviewPageGivesTheBytesOnUseAndNothingOnRetake) {
  const Bytes jpeg = [] {
    vision::RgbImage img(64, 48);
    std::fill(img.data.begin(), img.data.end(), uint8_t(128));
    return vision::encode_jpeg(img, 90);
  }();
  auto used = openCaptureReview(root, jpeg, false);
  settle();
  EXPECT_TRUE(shows(reviewLabel(jpeg.size(), false)));
  tap("Use");
  ASSERT_TRUE(used.done());
  EXPECT_EQ(used.get(), jpeg);

  auto retaken = openCaptureReview(root, jpeg, true);
  settle();
  // A flat 64 × 48 picture encodes to less than 1024 bytes, which is shown as 0 KB.
  EXPECT_TRUE(shows("Warped output (0 KB)"));
  tap("Retake");
  ASSERT_TRUE(retaken.done());
  // The task completes on Retake too, but with an empty result.
  EXPECT_FALSE(retaken.get());
}

TEST_F(PushedPage, TheCalibrationPageSavesWhatWasEdited) {
  const Bytes jpeg = [] {
    vision::RgbImage img(400, 300);
    std::fill(img.data.begin(), img.data.end(), uint8_t(200));
    return vision::encode_jpeg(img, 90);
  }();
  CameraWarp start;
  // Three turns to begin with, so that the single tap below has to wrap from 270° to 0°.
  start.quarterTurns = 3;
  auto saved = openCameraCalibration(root, jpeg, start);
  settle();
  const std::string hint = "Drag the four handles to the page corners (TL, TR, BR, BL).";
  // This wait uses the real clock, because advancing the fake one does not hurry a decode on
  // another thread. It gives up after ten seconds.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !shows(hint) && std::chrono::steady_clock::now() < end;)
    settle();  // the photo is decoded off the main thread
  ASSERT_TRUE(shows(hint));
  EXPECT_TRUE(shows("Rotate 90\xC2\xB0 (currently 270\xC2\xB0)"));
  tap("Rotate 90\xC2\xB0 (currently 270\xC2\xB0)");
  EXPECT_TRUE(shows("Rotate 90\xC2\xB0 (currently 0\xC2\xB0)"));
  // The photo fills 1000 × 700 at 4:3: 933 × 700 from x = 33. Drag its top-left handle inwards.
  root.dispatchPointer({.phase = ui::PointerPhase::down, .position = {40, 5}});
  // (266.5 - 33.3) / 933.3 and 175 / 700 both come to about 0.25. The press at (40, 5) was about 8
  // pixels from the handle at (33.3, 0), well within reach.
  root.dispatchPointer({.phase = ui::PointerPhase::move, .position = {266.5, 175}});
  root.dispatchPointer({.phase = ui::PointerPhase::up, .position = {266.5, 175}});
  settle();
  tap("Save calibration");
  ASSERT_TRUE(saved.done());
  auto warp = saved.get();
  ASSERT_TRUE(warp);
  EXPECT_EQ(warp->quarterTurns, 0);
  EXPECT_NEAR(warp->corners[0].x, 0.25, 0.01);
  EXPECT_NEAR(warp->corners[0].y, 0.25, 0.01);

  // One byte that is no photo: the page must still open and close, and give no warp.
  auto closed = openCameraCalibration(root, {'x'}, start);
  settle();
  tap("Close");
  ASSERT_TRUE(closed.done());
  EXPECT_FALSE(closed.get());
}

}  // namespace
}  // namespace plumo::capture
