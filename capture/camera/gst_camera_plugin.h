// The camera layer on GStreamer: V4L2 devices from the device monitor, and with the setting
// PLUMO_CAMERA_SOURCE a test camera ("test": videotestsrc) or one that shows a still image (a
// path). Each camera runs "source ! videoconvert ! videoflip ! appsink"; the streaming thread
// keeps the newest frame and tells the main loop, where the preview paints it. A picture is that
// frame as a quality-90 JPEG in a private 0700 directory. Serves "setMirror" on "plumo/camera".
#pragma once

#include <map>
#include <memory>

#include "capture/camera/camera_plugin.h"

namespace plumo::capture {

class GstCameraPlugin : public CameraPlugin {
 public:
  GstCameraPlugin();
  ~GstCameraPlugin() override;
  async::Task<std::vector<CameraDescription>> availableCameras() override;
  async::Task<std::unique_ptr<CameraController>> createCamera(const CameraDescription& camera, ResolutionPreset preset,
                                                              bool enableAudio) override;

  // Where a camera's frames come from, by the name it was listed under.
  struct Source {
    enum class Kind { device, test, still } kind = Kind::test;
    std::string location;  // the device node or the image path
    int width = 1280, height = 720;
  };

 private:
  std::map<std::string, Source> sources_;
};

// The size nearest 1280 × 720 among a device's modes (each a width and height).
std::pair<int, int> nearestMode(const std::vector<std::pair<int, int>>& modes, int width, int height);

}  // namespace plumo::capture
