/*
 * Runs the camera page's actions as coroutines over one set of shared fields: the running camera,
 * its warp and mirror setting, and flags for actions in progress. Bootstrap chooses a camera and
 * hands it to initCamera, which switchCamera uses too; the shutter and calibration both get an
 * upright JPEG from pictureBytes. Waits are tied to life_ through guard, and closed_ tells an
 * action that resumes late to leave the page alone. Changes reach the view through update().
 */
#include "capture/pages/camera_capture_state.h"

#include "app/log/log.h"
#include "app/platform/method_channels.h"
#include "app/platform/preferences.h"
#include "capture/photo/orientation.h"

namespace plumo::capture {

CameraCaptureState::CameraCaptureState(CameraCaptureDeps deps) : deps_(std::move(deps)) {}

CameraCaptureState::~CameraCaptureState() {
  // Closed and revoked before the controllers go, so that guarded work is cut off before the
  // cameras it uses are freed.
  closed_ = true;
  life_.revoke();
  controller_.reset();  // stops the camera
  retired_.reset();
}

void CameraCaptureState::back() {
  if (closed_) return;
  // Set before the callback, so a second tap returns above and an action still waiting finds the
  // page closed when it resumes.
  closed_ = true;
  // A copy: closing the page may end this object, and with it deps_.
  if (auto close = deps_.close) close(std::nullopt);
}

async::Task<void> CameraCaptureState::bootstrap() {
  std::string failure;
  try {
    auto cameras = co_await guard(deps_.plugin->availableCameras());
    if (cameras.empty()) {
      error_ = "No cameras available";
      update();
      co_return;
    }
    // The value under the key is a camera name, so it still matches when the list comes in another
    // order. With front A, back B and a stored C, the first loop leaves -1 and the second gives 1;
    // with A stored, chosen is 0 and the second loop does not run.
    int chosen = -1;
    if (auto stored = deps_.preferences->getString(kCaptureIndexKey))
      for (size_t i = 0; i < cameras.size() && chosen < 0; ++i)
        if (cameras[i].name == *stored) chosen = static_cast<int>(i);
    for (size_t i = 0; i < cameras.size() && chosen < 0; ++i)
      if (cameras[i].lens == LensDirection::back) chosen = static_cast<int>(i);
    cameras_ = std::move(cameras);
    index_ = std::max(chosen, 0);
  } catch (const async::TaskCancelled&) {
    // Rethrown ahead of the general handler, so that a cancelled wait is neither logged nor shown
    // as a camera failure.
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    app::printLine("camera bootstrap failed: " + failure);
    if (closed_) co_return;
    error_ = "Camera init failed";
    update();
    co_return;
  }
  try {
    co_await guard(initCamera(cameras_[size_t(index_)]));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception&) {
    // logged and shown by initCamera
  }
}

namespace {

// Creates and starts the camera, then shows it; throws when it cannot be started, leaving the
// camera shown before untouched.
struct Starter {
  // Touches no member of the page: the new controller belongs to this coroutine until it is
  // returned, so a throw from initialize drops it. The plugin is held by reference and must
  // outlast the start.
  static async::Task<std::unique_ptr<CameraController>> start(CameraPlugin& plugin, CameraDescription camera) {
    auto controller = co_await plugin.createCamera(camera, ResolutionPreset::high, false);
    co_await controller->initialize();
    try {
      co_await controller->lockCaptureOrientation();
    } catch (const async::TaskCancelled&) {
      throw;
    } catch (const std::exception&) {
      // a camera that cannot lock its orientation works all the same
    }
    co_return controller;
  }
};

}  // namespace

async::Task<void> CameraCaptureState::initCamera(CameraDescription camera) {
  std::string failure;
  try {
    auto controller = co_await guard(Starter::start(*deps_.plugin, camera));
    // The page closed while the camera was starting: stop the new one here, since nothing will
    // adopt it.
    if (closed_) {
      co_await controller->dispose();
      co_return;
    }
    for (size_t i = 0; i < cameras_.size(); ++i)
      if (cameras_[i].name == camera.name) index_ = static_cast<int>(i);  // the index names the camera shown
    // The camera shown before is stopped but kept until the next switch: a view built before the
    // next rebuild may still read its last frame.
    retired_ = std::move(controller_);
    // Going from A to B to C, the last switch frees A and retires B. On the first start nothing is
    // retired and the dispose below is skipped.
    controller_ = std::move(controller);
    update();
    if (retired_) co_await guard(retired_->dispose());
    CameraWarpStore store(*deps_.preferences);
    auto warp = store.load(camera.name);
    const bool mirrored = deps_.preferences->getBool(mirrorKey(camera.name)).value_or(false);
    if (closed_) co_return;
    warp_ = warp;
    mirrored_ = mirrored;
    update();
    if (mirrored) applyMirror(*controller_, true);
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure.empty()) co_return;
  app::printLine("camera init failed: " + failure);
  if (closed_) co_return;
  error_ = "Camera init failed";
  update();
  throw std::runtime_error(failure);
}

async::Task<void> CameraCaptureState::switchCamera() {
  if (switching_ || cameras_.size() < 2) co_return;
  switching_ = true;
  update();
  // Wraps round: with three cameras, index 2 gives (2 + 1) % 3 = 0.
  const CameraDescription next = cameras_[size_t((index_ + 1) % static_cast<int>(cameras_.size()))];
  bool started = false;
  try {
    co_await guard(initCamera(next));
    started = true;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception&) {
    // logged by initCamera; the camera shown stays, and so do its index and the stored choice
  }
  // Before the closed check, so a switch that finished is remembered even if the page was closed
  // meanwhile.
  if (started) deps_.preferences->setString(kCaptureIndexKey, next.name);
  if (closed_) co_return;
  switching_ = false;
  update();
}

void CameraCaptureState::applyMirror(const CameraController& controller, bool mirrored) {
  auto result = app::MethodChannels::instance().invoke(
      kCameraChannel, "setMirror", nlohmann::json{{"cameraId", controller.cameraId()}, {"mirrored", mirrored}});
  if (auto* error = std::get_if<app::ChannelError>(&result)) {
    const auto& m = error->message;
    // The length test must come first: a 5-character message minus the 13 of "not available" would
    // wrap round as size_t.
    auto endsWith = [&](const std::string& tail) {
      return m.size() >= tail.size() && m.compare(m.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (endsWith("not available") || endsWith("not implemented")) return;  // a plugin without the method
    app::printLine("setMirror failed: " + m);
  }
}

async::Task<void> CameraCaptureState::toggleMirror() {
  if (!controller_ || cameras_.empty()) co_return;
  const bool m = !mirrored_;
  applyMirror(*controller_, m);
  deps_.preferences->setBool(mirrorKey(controller_->description().name), m);
  if (closed_) co_return;
  mirrored_ = m;
  update();
}

async::Task<Bytes> CameraCaptureState::pictureBytes() {
  const std::string path = co_await guard(controller_->takePicture());
  Bytes bytes = deps_.readPicture ? deps_.readPicture(path) : readPicture(path);
  auto baking = deps_.bakeOrientation ? deps_.bakeOrientation(std::move(bytes)) : bakeOrientation(std::move(bytes));
  Bytes upright = co_await guard(std::move(baking));
  co_return upright;
}

async::Task<void> CameraCaptureState::onShutter() {
  if (!controller_ || busy_) co_return;
  busy_ = true;
  update();
  std::string failure;
  try {
    Bytes bytes = co_await guard(pictureBytes());
    bool warped = false;
    // An identity warp is treated like none: the picture goes to review unwarped.
    if (warp_ && !warp_->isIdentity()) {
      // The corners are wanted in pixels, so the size is read from the upright bytes; an
      // unreadable one ends in the handler below.
      const auto size = jpegSize(bytes);
      if (!size) throw std::runtime_error("decode JPEG");
      const CameraWarp warp = *warp_;
      bytes = co_await guard(deps_.warpJpeg(std::move(bytes), warp.toPixelCorners(size->first, size->second), 768, 1024,
                                            static_cast<uint32_t>(warp.quarterTurns)));
      warped = true;
    }
    if (closed_) co_return;
    auto result = co_await guard(deps_.openReview(std::move(bytes), warped));
    if (closed_) co_return;
    if (!result) {
      busy_ = false;
      update();
      co_return;
    }
    closed_ = true;
    if (auto close = deps_.close) close(std::move(result));  // may end this object: nothing after it
    co_return;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  app::printLine("takePicture failed: " + failure);
  if (closed_) co_return;
  busy_ = false;
  update();
}

async::Task<void> CameraCaptureState::onCalibrate() {
  if (!controller_ || calibrating_) co_return;
  calibrating_ = true;
  update();
  std::string failure;
  try {
    Bytes bytes = co_await guard(pictureBytes());
    if (closed_) co_return;
    auto result = co_await guard(deps_.openCalibration(std::move(bytes), warp_ ? *warp_ : CameraWarp::identity()));
    if (result && !cameras_.empty()) {
      CameraWarpStore store(*deps_.preferences);
      const std::string& name = cameras_[size_t(index_)].name;
      // Identity means no calibration, so the stored entry is removed and warp_ emptied, which
      // also takes the outline off the page.
      if (result->isIdentity()) {
        store.clear(name);
        warp_.reset();
      } else {
        store.save(name, *result);
        warp_ = *result;
      }
      update();
    }
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) app::printLine("calibrate failed: " + failure);
  if (closed_) co_return;
  calibrating_ = false;
  update();
}

// With index 0 of two cameras and the name Front this gives "1/2 · Front"; the escaped bytes are
// the dot in UTF-8.
std::optional<std::string> CameraCaptureState::cameraLabel() const {
  if (!initialized() || cameras_.size() < 2) return std::nullopt;
  return std::to_string(index_ + 1) + "/" + std::to_string(cameras_.size()) + " \xC2\xB7 " + cameras_[size_t(index_)].name;
}

std::string CameraCaptureState::mirrorTooltip() const {
  return mirrored_ ? "Disable horizontal mirror (text reads left-to-right)" : "Enable horizontal mirror (selfie view)";
}

std::string CameraCaptureState::cropTooltip() const { return warp_ ? "Adjust crop / rotation" : "Set crop region"; }

}  // namespace plumo::capture
