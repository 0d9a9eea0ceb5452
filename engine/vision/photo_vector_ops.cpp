// Bridge functions 87 to 90: the photo-vector state in its process-wide slot behind one lock.
#include <memory>
#include <optional>

#include "engine/bridge/ops.h"
#include "engine/common/poison_lock.h"
#include "engine/vision/homography.h"
#include "engine/vision/photo_capture.h"

namespace plumo::bridge::ops {

namespace {

using vision::PvState;

// One state serves the whole process; whoever touches it holds mu, from the poison check to the
// last use.
struct Slot {
  PoisonMutex mu;
  std::optional<PvState> state;  // under mu
};

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
Slot& slot() {
  static Slot s;
  return s;
}

PvState build_state(const std::string& model_path, float width, float height) {
  PvState s;
  s.detector = vision::TextDetector::load(model_path);
  s.canvas_w = width;
  s.canvas_h = height;
  return s;
}

// Flattens each cubic to eight numbers, x before y, from p0 to p3, keeping stroke and cubic order.
PvCaptureDto toDto(vision::CaptureResult r) {
  PvCaptureDto dto;
  dto.step = r.step;
  dto.message = std::move(r.message);
  dto.strokes.reserve(r.strokes.size());
  for (const vision::CubicStroke& s : r.strokes) {
    PvStrokeDto stroke;
    stroke.cubics.reserve(s.size());
    for (const vision::Cubic& c : s)
      stroke.cubics.push_back({c.p0.x, c.p0.y, c.p1.x, c.p1.y, c.p2.x, c.p2.y, c.p3.x, c.p3.y});
    dto.strokes.push_back(std::move(stroke));
  }
  return dto;
}

}  // namespace

Outcome<void> pv_init(Text model_path, float width, float height) {
  PvState fresh;
  try {
    // Captures can go on with the old state during the load, and a failed load leaves that state
    // in place.
    fresh = build_state(model_path, width, height);  // the slow load happens outside the lock
  } catch (const vision::VisionError& e) {
    return fail(std::string("pv_init: ") + e.what());
  }
  PoisonGuard g(slot().mu);
  if (g.poisoned()) return fail("pv_init: lock poisoned");
  // Replaces any earlier state, so the page in progress ends here and the next capture is a
  // baseline.
  slot().state.emplace(std::move(fresh));
  return {};
}

// Holds the lock for the whole capture, which serialises photos. A failed registration is still a
// successful outcome, with no strokes and a message saying so.
Outcome<PvCaptureDto> pv_capture(Bytes jpeg) {
  PoisonGuard g(slot().mu);
  if (g.poisoned()) return fail("pv_capture: lock poisoned");
  if (!slot().state) return fail("pv_capture: not initialised; call pv_init first");
  try {
    return toDto(vision::capture_step(*slot().state, jpeg));
  } catch (const vision::VisionError& e) {
    return fail(std::string("pv_capture: ") + e.what());
  }
}

// Keeps the detector and canvas size, so a new page starts without reloading the model. Before
// pv_init it succeeds and does nothing.
Outcome<void> pv_reset() {
  PoisonGuard g(slot().mu);
  if (g.poisoned()) return fail("pv_reset: lock poisoned");
  if (std::optional<PvState>& s = slot().state) {
    s->prev_boxes.clear();
    s->prev_frame.reset();
    s->prev_work.reset();
    s->prev_keypoints.reset();
    s->work_w = s->work_h = 0;
    s->scale = 1.0;
    s->homography = vision::kIdentity;
    s->step = 0;
  }
  return {};
}

// Uses neither the slot nor its lock, so it works before pv_init and during a capture.
Outcome<Bytes> pv_warp_jpeg(Bytes jpeg, std::vector<float> corners, uint32_t width, uint32_t height, uint32_t rotation) {
  if (corners.size() != 8)
    return fail("pv_warp_jpeg: corners must have 8 floats, got " + std::to_string(corners.size()));
  try {
    return vision::warp_jpeg(jpeg, corners, width, height, rotation);
  } catch (const vision::VisionError& e) {
    return fail(std::string("pv_warp_jpeg: ") + e.what());
  }
}

}  // namespace plumo::bridge::ops
