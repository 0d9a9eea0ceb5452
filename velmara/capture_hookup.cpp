/*
 * Opens the camera page for a photo and, for a scan, passes it to the app state to become ink,
 * then shows the resulting status.
 */
#include "velmara/capture_hookup.h"

#include "app/platform/preferences.h"
#include "app/state/app_state.h"
#include "capture/pages/capture_pages.h"
#include "ui/overlay.h"
#include "ui/root.h"

namespace plumo::velmara {

async::Task<std::optional<std::vector<uint8_t>>> takeCameraPhoto(ui::UiRoot& root) {
  return capture::openCameraCapture(
      root, {.plugin = &capture::desktopCameraPlugin(), .preferences = &app::Preferences::instance()});
}

async::Task<void> scanPageIntoInk(ui::UiRoot& root, app::AppState& state) {
  // Checked before the camera opens, so a scan already running does not cost the user a photo.
  if (state.photoVectorBusy) co_return;
  auto photo = co_await takeCameraPhoto(root);
  if (!photo) co_return;
  co_await state.capturePhotoVector(std::move(*photo));
  if (state.photoVectorStatus) root.overlays().showSnackBar(*state.photoVectorStatus, async::Millis(3000));
}

}  // namespace plumo::velmara
