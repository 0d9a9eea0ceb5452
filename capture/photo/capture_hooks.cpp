/*
 * Binds the state hub's hooks to the photo work: packet building receives its photo and baseline
 * by move, while vector capture and reset go to the one process-wide runner and so share its
 * initialisation state.
 */
#include "capture/photo/capture_hooks.h"

#include "capture/photo/photo_payload.h"
#include "capture/photo/photo_vector_runner.h"

namespace plumo::capture {

app::CaptureHooks photoCaptureHooks() {
  app::CaptureHooks hooks;
  hooks.buildPhotoPayload = [](std::vector<uint8_t> photo, std::optional<PhotoBaseline> prior) {
    return buildPhotoPayload(std::move(photo), std::move(prior));
  };
  hooks.vectorCapture = [](std::vector<uint8_t> jpeg) { return PhotoVectorRunner::instance().capture(std::move(jpeg)); };
  hooks.vectorReset = [] { return PhotoVectorRunner::instance().reset(); };
  return hooks;
}

}  // namespace plumo::capture
