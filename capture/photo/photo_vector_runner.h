// The app's side of the engine's photo-to-ink pipeline: the detector model copied where the
// engine reads it, one initialisation shared by concurrent first callers, and the cubic curves of
// each scan turned into pen strokes on the 768 × 1024 page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/state/capture_fields.h"
#include "base/async/scheduler.h"
#include "base/async/task.h"
#include "engine/bridge/records.h"

namespace plumo::capture {

using app::PhotoVectorCaptureResult;

inline constexpr const char* kDetectorModelName = "PP-OCRv5_mobile_det.mnn";

class PhotoVectorRunner {
 public:
  static PhotoVectorRunner& instance();

  async::Task<void> ensureInitialized();
  async::Task<PhotoVectorCaptureResult> capture(std::vector<uint8_t> jpeg);
  // Makes the next capture start afresh; nothing before the first initialisation.
  async::Task<void> reset();
  // The model file under the platform's support directory, written from the asset when missing.
  static std::string copyModelIfNeeded();
  static app::CommittedStroke strokeFromCubics(const std::vector<bridge::PvCubicDto>& cubics);

  bool ready() const { return ready_; }
  // Tests start from a process that has not initialised.
  void forgetForTests() {
    ready_ = false;
    initializing_ = false;
    initError_.reset();
  }

 private:
  bool ready_ = false;
  bool initializing_ = false;
  std::optional<std::string> initError_;
};

}  // namespace plumo::capture
