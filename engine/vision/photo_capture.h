// One photo capture: decode, reduce to a work frame, detect text, and vectorise what is new since
// the last accepted photo of the page, placed through the accumulated homography on the canvas.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/vision/cubic_fit.h"
#include "engine/vision/homography.h"
#include "engine/vision/image_codec.h"
#include "engine/vision/keypoints.h"
#include "engine/vision/text_regions.h"

namespace plumo::vision {

inline constexpr uint32_t kMaxWorkSide = 1024;

struct PvState {
  std::shared_ptr<const TextDetector> detector;
  std::vector<TextBox> prev_boxes;  // last accepted capture's work-frame pixels
  std::optional<RgbImage> prev_frame;
  std::optional<RgbImage> prev_work;
  std::optional<Keypoints> prev_keypoints;  // of prev_work, so a follow-up finds only its own
  float canvas_w = 0, canvas_h = 0;
  uint32_t work_w = 0, work_h = 0;  // the baseline's work frame
  double scale = 1.0;               // the baseline's full width / work width
  Mat3 homography = kIdentity;      // last accepted work frame → baseline work frame
  uint32_t step = 0;
};

struct CaptureResult {
  uint32_t step = 0;
  std::vector<CubicStroke> strokes;
  std::string message;
};

struct CaptureTransform {
  int32_t crop_x = 0, crop_y = 0;
  uint32_t crop_w = 0, crop_h = 0;
  uint32_t cropped_w = 0, cropped_h = 0;
  uint32_t trace_w = 0, trace_h = 0;
  double scale = 1.0;
  Mat3 homography = kIdentity;
  uint32_t work_w = 0, work_h = 0;
  float canvas_w = 0, canvas_h = 0;

  // A traced-crop pixel to canvas coordinates.
  Point2f map(Point2f p) const;
};

// Throws VisionError with the outermost message ("decode JPEG", "detect: ...", a crop text).
CaptureResult capture_step(PvState& state, std::span<const uint8_t> jpeg);

// The pieces, usable alone.
RgbImage work_frame_of(const RgbImage& full);
// Keeps, in order, boxes at least 25 high and of at least 600 px².
std::vector<TextBox> filter_boxes(const std::vector<TextBox>& boxes);
// Union of the boxes, 16 px of margin, clamped to the work frame, scaled to the full frame and cut
// to it. The boxes must not be empty.
TextBox crop_rect(const std::vector<TextBox>& boxes, uint32_t work_w, uint32_t work_h, double scale, uint32_t full_w,
                  uint32_t full_h);
float overlap(const TextBox& c, const TextBox& p);
// Current boxes whose largest overlap with any mapped previous box is below 0.3, in order.
std::vector<TextBox> new_boxes(const std::vector<TextBox>& current, const std::vector<TextBox>& mapped_previous);
// Inverse by adjugate over determinant.
Mat3 inverse(const Mat3& m);
Mat3 multiply(const Mat3& a, const Mat3& b);

}  // namespace plumo::vision
