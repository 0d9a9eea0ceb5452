// What the camera page does, apart from drawing it: start on the camera chosen last, switch and
// mirror cameras (each remembered under its own name), calibrate, and take a picture that is
// turned upright, warped when the camera is calibrated, and reviewed before it is used. The page
// element is a thin view over this; tests drive it with a fake plugin and page openers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/liveness.h"
#include "base/async/task.h"
#include "capture/camera/camera_plugin.h"
#include "capture/warp/camera_warp.h"

namespace plumo::app {
class Preferences;
}

namespace plumo::capture {

using Bytes = std::vector<uint8_t>;

struct CameraCaptureDeps {
  CameraPlugin* plugin = nullptr;
  app::Preferences* preferences = nullptr;
  // The review page: the bytes to use, or none (retake, close).
  std::function<async::Task<std::optional<Bytes>>(Bytes bytes, bool warped)> openReview;
  std::function<async::Task<std::optional<CameraWarp>>(Bytes photo, CameraWarp initial)> openCalibration;
  // The engine's page warp: JPEG, eight corner numbers, output size, quarter turns.
  std::function<async::Task<Bytes>(Bytes jpeg, std::vector<float> corners, uint32_t w, uint32_t h, uint32_t turns)> warpJpeg;
  // Turns the camera's bytes upright (off the main thread).
  std::function<async::Task<Bytes>(Bytes jpeg)> bakeOrientation;
  // Reads and deletes a picture file.
  std::function<Bytes(const std::string& path)> readPicture;
  std::function<void(std::optional<Bytes>)> close;
  std::function<void()> changed;
};

class CameraCaptureState {
 public:
  explicit CameraCaptureState(CameraCaptureDeps deps);
  ~CameraCaptureState();
  CameraCaptureState(const CameraCaptureState&) = delete;
  CameraCaptureState& operator=(const CameraCaptureState&) = delete;

  async::Task<void> bootstrap();
  async::Task<void> initCamera(CameraDescription camera);
  async::Task<void> switchCamera();
  async::Task<void> toggleMirror();
  void applyMirror(const CameraController& controller, bool mirrored);
  async::Task<void> onShutter();
  async::Task<void> onCalibrate();
  // The back button: closes with no result.
  void back();

  bool initialized() const { return controller_ && controller_->initialized(); }
  // "2/2 · <name>" with two or more cameras.
  std::optional<std::string> cameraLabel() const;
  std::string mirrorTooltip() const;
  std::string cropTooltip() const;

  CameraController* controller() const { return controller_.get(); }
  const std::vector<CameraDescription>& cameras() const { return cameras_; }
  int index() const { return index_; }
  bool busy() const { return busy_; }
  bool switching() const { return switching_; }
  bool calibrating() const { return calibrating_; }
  bool mirrored() const { return mirrored_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<CameraWarp>& warp() const { return warp_; }

 private:
  template <class T>
  auto guard(async::Task<T>&& t) {
    return life_.guard(std::move(t));
  }
  void update() {
    if (deps_.changed) deps_.changed();
  }
  async::Task<Bytes> pictureBytes();

  CameraCaptureDeps deps_;
  std::unique_ptr<CameraController> controller_;
  std::unique_ptr<CameraController> retired_;
  std::vector<CameraDescription> cameras_;
  int index_ = 0;
  bool busy_ = false;
  bool switching_ = false;
  bool calibrating_ = false;
  bool mirrored_ = false;
  std::optional<std::string> error_;
  std::optional<CameraWarp> warp_;
  bool closed_ = false;
  async::Liveness life_;
};

inline constexpr const char* kCaptureIndexKey = "cam.capture_idx";
inline std::string mirrorKey(const std::string& camera) { return "cam.mirror." + camera; }

}  // namespace plumo::capture
