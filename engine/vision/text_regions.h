// Text regions of a work frame from a per-pixel text-probability model on our ONNX runtime: the
// picture scaled to at most 960 on its longer side (sides multiples of 32), normalised with the
// ImageNet values, thresholded, split into 4-connected components, boxes grown and scaled back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/vision/homography.h"
#include "engine/vision/image_codec.h"

namespace plumo::onnx {
class Plan;
}

namespace plumo::vision {

struct DetectorSettings {
  uint32_t limit_side = 960;
  float box_threshold = 0.3f;   // a pixel above this is text
  float score_threshold = 0.6f; // a component's mean probability must reach this
  float unclip_ratio = 1.5f;
  int32_t min_side = 3;
};

class TextDetector {
 public:
  // Throws VisionError("load PaddleOCR detection model") for a missing, unreadable or unfit model.
  static std::shared_ptr<const TextDetector> load(const std::string& path, DetectorSettings settings = {});

  // Boxes ordered by top, then left, in picture pixels; throws VisionError("detect: ...").
  std::vector<TextBox> detect(const RgbImage& picture) const;

  // The post-processing alone: probabilities of an h × w map to boxes in map pixels, not yet grown.
  static std::vector<TextBox> components(const std::vector<float>& prob, uint32_t w, uint32_t h,
                                         const DetectorSettings& s);

  TextDetector(std::shared_ptr<const onnx::Plan> plan, DetectorSettings settings);

 private:
  std::shared_ptr<const onnx::Plan> plan_;
  DetectorSettings settings_;
};

// The pipeline's name for one detection.
std::vector<TextBox> detect_text_regions(const TextDetector& detector, const RgbImage& picture);

}  // namespace plumo::vision
