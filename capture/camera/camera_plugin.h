// The desktop camera as the capture page uses it: list the cameras, create one with a resolution
// preset, initialise it, preview its newest frame, take a picture into a file, dispose it. Mirror
// requests go by name over the "plumo/camera" method channel ("setMirror" {"cameraId",
// "mirrored"}), which the camera layer serves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/async/task.h"

namespace plumo::capture {

inline constexpr const char* kCameraChannel = "plumo/camera";

enum class LensDirection { front, back, external };
struct CameraDescription {
  std::string name;  // identifies the device; the key of every per-camera preference
  LensDirection lens = LensDirection::external;
  bool operator==(const CameraDescription&) const = default;
};

enum class ResolutionPreset { low, medium, high, veryHigh, ultraHigh, max };

// One preview frame: 32-bit pixels in Cairo's RGB24 layout (B, G, R, unused on little-endian).
struct CameraFrame {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<uint8_t> pixels;
};

class CameraController {
 public:
  virtual ~CameraController() = default;
  virtual int cameraId() const = 0;
  virtual const CameraDescription& description() const = 0;
  // Completes once the first frame has arrived; fails with the camera's error.
  virtual async::Task<void> initialize() = 0;
  virtual bool initialized() const = 0;
  // Desktop cameras have no sensor orientation to lock.
  virtual async::Task<void> lockCaptureOrientation() { co_return; }
  // Width over height of the preview (16:9 before the first frame).
  virtual double aspectRatio() const = 0;
  // The path of a JPEG file holding the current frame; the reader deletes it (readPicture).
  virtual async::Task<std::string> takePicture() = 0;
  virtual async::Task<void> dispose() = 0;
  virtual std::shared_ptr<const CameraFrame> latestFrame() const = 0;
  // Called on the main thread after a new frame arrived (frames are coalesced).
  virtual int addFrameListener(std::function<void()> listener) = 0;
  virtual void removeFrameListener(int token) = 0;
};

class CameraPlugin {
 public:
  virtual ~CameraPlugin() = default;
  virtual async::Task<std::vector<CameraDescription>> availableCameras() = 0;
  virtual async::Task<std::unique_ptr<CameraController>> createCamera(const CameraDescription& camera,
                                                                      ResolutionPreset preset, bool enableAudio) = 0;
};

// The whole file, which is deleted afterwards; throws std::runtime_error when it cannot be read.
std::vector<uint8_t> readPicture(const std::string& path);

}  // namespace plumo::capture
