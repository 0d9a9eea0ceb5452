// The camera's full-screen pages on the element layer: the capture page (live preview, framing
// guide, crop outline, camera switch, mirror, calibration, shutter), the review page of a taken
// photo, and the calibration page that edits a camera's warp. Each is pushed on the navigator and
// pops its result: optional<Bytes> for capture and review, optional<CameraWarp> for calibration.
#pragma once

#include <cairo.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "capture/camera/camera_plugin.h"
#include "capture/pages/camera_capture_state.h"
#include "capture/warp/camera_warp.h"
#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::ui {
class UiRoot;
}

namespace plumo::capture {

struct CameraCapturePageProps {
  CameraPlugin* plugin = nullptr;
  app::Preferences* preferences = nullptr;
  // Replaces the engine's warp (tests).
  std::function<async::Task<Bytes>(Bytes, std::vector<float>, uint32_t, uint32_t, uint32_t)> warpJpeg{};
};
ui::El cameraCapturePage(CameraCapturePageProps p);
ui::El captureReviewPage(Bytes bytes, bool warped);
ui::El cameraCalibrationPage(Bytes photo, CameraWarp initial);

// Pushes the page and waits for its result.
async::Task<std::optional<Bytes>> openCameraCapture(ui::UiRoot& root, CameraCapturePageProps p);
async::Task<std::optional<Bytes>> openCaptureReview(ui::UiRoot& root, Bytes bytes, bool warped);
async::Task<std::optional<CameraWarp>> openCameraCalibration(ui::UiRoot& root, Bytes photo, CameraWarp initial);

// The preview: the frame scaled to cover the area, centred.
void paintCameraFrame(cairo_t* cr, ui::Size area, const CameraFrame* frame);

// "Warped output (N KB)" or "Raw photo (N KB) — no calibration applied", N = bytes / 1024.
std::string reviewLabel(size_t bytes, bool warped);

// The process's camera layer (GStreamer), made on first use.
CameraPlugin& desktopCameraPlugin();

}  // namespace plumo::capture
