/*
 * Turns a JPEG photo of a page into cubic strokes on a canvas, keeping from a follow-up photo just
 * the text its accepted predecessor did not show. capture_step works on a PvState: the first photo
 * fixes the baseline work frame, and a later one is registered against its predecessor and chained
 * back to that baseline. Detection, registration and box comparison use the reduced work frame,
 * while ink is traced from a crop of the full-size photo, so CaptureTransform::map has to join
 * both scales. Photos must arrive in order, one call at a time per state.
 */
#include "engine/vision/photo_capture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/vision/ink_skeleton.h"
#include "engine/vision/registration.h"
#include "engine/vision/resize.h"

namespace plumo::vision {

namespace {

// Box limits and margin count work-frame pixels: in a photo 4000 px wide reduced to 1024, a height
// of 25 stands for about 98 photo pixels.
constexpr int32_t kMinBoxHeight = 25;
constexpr int32_t kMinBoxArea = 600;
constexpr int32_t kCropMargin = 16;
constexpr float kNewOverlap = 0.3f;

// Truncates toward zero. The limits are tested first because casting a NaN or an out-of-range
// double to int32_t is undefined.
int32_t truncSaturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

std::vector<CubicStroke> vectorise(const RgbImage& full, const TextBox& crop, double scale, const Mat3& homography,
                                   const PvState& state) {
  RgbImage cropped = crop_roi(full, crop);
  InkPolylines ink = extract_ink_polylines(cropped);
  CaptureTransform t;
  t.crop_x = crop.left;
  t.crop_y = crop.top;
  t.crop_w = t.cropped_w = uint32_t(crop.width);
  t.crop_h = t.cropped_h = uint32_t(crop.height);
  t.trace_w = ink.work_w;
  t.trace_h = ink.work_h;
  t.scale = scale;
  t.homography = homography;
  // The homography ends in the baseline's work frame, so these sizes come from state and not from
  // the current photo.
  t.work_w = state.work_w;
  t.work_h = state.work_h;
  t.canvas_w = state.canvas_w;
  t.canvas_h = state.canvas_h;
  return polylines_to_cubic_strokes(ink.polylines, [&t](Point2f p) { return t.map(p); });
}

}  // namespace

Point2f CaptureTransform::map(Point2f p) const {
  // Example: a 400 px crop at x 100 traced at 200 px, scale 4, identity homography, baseline 1024,
  // canvas 2048. Trace x 50 becomes 200 in the photo, 50 in the work frame and 100 on the canvas.
  const float x1 = p.x * (float(cropped_w) / float(trace_w)) + float(crop_x);
  const float y1 = p.y * (float(cropped_h) / float(trace_h)) + float(crop_y);
  const float x2 = float(double(x1) / scale), y2 = float(double(y1) / scale);
  const Point2f base = project(homography, {x2, y2});
  const float sx = work_w > 0 ? canvas_w / float(work_w) : 1.0f;
  const float sy = work_h > 0 ? canvas_h / float(work_h) : 1.0f;
  return {base.x * sx, base.y * sy};
}

RgbImage work_frame_of(const RgbImage& full) {
  const uint32_t L = std::max(full.width, full.height);
  if (L <= kMaxWorkSide) return full;
  const double s = double(kMaxWorkSide) / double(L);
  // 4000 × 3000 becomes 1024 × 768. For 5000 × 1 the height rounds to 0, which the clamp below
  // raises to 1.
  const auto w = uint32_t(std::round(double(full.width) * s)), h = uint32_t(std::round(double(full.height) * s));
  return resize_rgb(full, std::max<uint32_t>(1, w), std::max<uint32_t>(1, h));
}

std::vector<TextBox> filter_boxes(const std::vector<TextBox>& boxes) {
  std::vector<TextBox> out;
  for (const TextBox& b : boxes)
    if (b.height >= kMinBoxHeight && int32_t(uint32_t(b.width) * uint32_t(b.height)) >= kMinBoxArea) out.push_back(b);
  return out;
}

TextBox crop_rect(const std::vector<TextBox>& boxes, uint32_t work_w, uint32_t work_h, double scale, uint32_t full_w,
                  uint32_t full_h) {
  // The extremes start inverted so that the first box replaces them. With no boxes, maxR - minL
  // would overflow, hence the emptiness checks in capture_step.
  int32_t minL = std::numeric_limits<int32_t>::max(), minT = minL;
  int32_t maxR = std::numeric_limits<int32_t>::min(), maxB = maxR;
  for (const TextBox& b : boxes) {
    minL = std::min(minL, b.left);
    minT = std::min(minT, b.top);
    maxR = std::max(maxR, b.left + b.width);
    maxB = std::max(maxB, b.top + b.height);
  }
  const int32_t x0 = std::max(0, minL - kCropMargin), y0 = std::max(0, minT - kCropMargin);
  const int32_t w = std::min(maxR - minL + 2 * kCropMargin, int32_t(work_w) - x0);
  const int32_t h = std::min(maxB - minT + 2 * kCropMargin, int32_t(work_h) - y0);
  TextBox r{truncSaturate(x0 * scale), truncSaturate(y0 * scale), truncSaturate(w * scale), truncSaturate(h * scale)};
  // One scale serves both axes, and the width-based one can overshoot the height: stay inside the photo.
  r.width = int32_t(std::min<int64_t>(r.width, int64_t(full_w) - r.left));
  // A 4000 × 2999 photo has a work height of 768, and 768 × 3.90625 is 3000, one row too many.
  r.height = int32_t(std::min<int64_t>(r.height, int64_t(full_h) - r.top));
  return r;
}

float overlap(const TextBox& c, const TextBox& p) {
  const int64_t ix = std::min<int64_t>(int64_t(c.left) + c.width, int64_t(p.left) + p.width) - std::max(c.left, p.left);
  const int64_t iy = std::min<int64_t>(int64_t(c.top) + c.height, int64_t(p.top) + p.height) - std::max(c.top, p.top);
  if (ix <= 0 || iy <= 0) return 0.0f;
  const float inter = float(ix) * float(iy);
  const float ac = float(c.width) * float(c.height), ap = float(p.width) * float(p.height);
  const float rc = ac > 0 ? inter / ac : 0.0f, rp = ap > 0 ? inter / ap : 0.0f;
  // The smaller ratio measures against the larger box: a 10 × 10 box inside a 100 × 100 one scores
  // 0.01, not 1.
  return std::min(rc, rp);
}

std::vector<TextBox> new_boxes(const std::vector<TextBox>& current, const std::vector<TextBox>& mapped) {
  std::vector<TextBox> out;
  for (const TextBox& c : current) {
    float best = 0;
    for (const TextBox& p : mapped) best = std::max(best, overlap(c, p));
    // A line that grew from 100 to 400 px wide at the same height overlaps by 0.25, so the whole
    // box counts as new. Grown to 200 px it scores 0.5 and is left out.
    if (mapped.empty() || best < kNewOverlap) out.push_back(c);
  }
  return out;
}

// Row-major product: the result applies b first, then a.
Mat3 multiply(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[size_t(i * 3 + j)] += a[size_t(i * 3 + k)] * b[size_t(k * 3 + j)];
  return r;
}

// The determinant must not be zero, since each entry is divided by it.
Mat3 inverse(const Mat3& m) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  const Mat3 adj{e * i - f * h, c * h - b * i, b * f - c * e, f * g - d * i, a * i - c * g,
                 c * d - a * f, d * h - e * g, b * g - a * h, a * e - b * d};
  Mat3 r;
  for (size_t k = 0; k < 9; ++k) r[k] = adj[k] / det;
  return r;
}

CaptureResult capture_step(PvState& state, std::span<const uint8_t> jpeg) {
  // Decoding precedes every change to state, so an unreadable photo does not even advance the
  // step.
  RgbImage full = decode_jpeg(jpeg);
  RgbImage work = work_frame_of(full);
  const double scale = double(full.width) / double(work.width);

  if (!state.prev_frame || !state.prev_work) {
    // Set before vectorise, which reads them from state. If detection throws, prev_frame is still
    // empty and the next photo becomes the baseline instead.
    state.work_w = work.width;
    state.work_h = work.height;
    state.scale = scale;
    std::vector<TextBox> boxes = filter_boxes(detect_text_regions(*state.detector, work));
    CaptureResult r;
    if (!boxes.empty())
      r.strokes = vectorise(full, crop_rect(boxes, work.width, work.height, scale, full.width, full.height), scale,
                            kIdentity, state);
    state.prev_boxes = std::move(boxes);
    state.prev_frame = std::move(full);
    state.prev_work = std::move(work);
    state.prev_keypoints = detect_keypoints(state.prev_work.value());  // each frame's keypoints are found once
    state.step = 0;
    r.step = 0;
    r.message = "baseline; " + std::to_string(r.strokes.size()) + " strokes";
    return r;
  }

  state.step += 1;
  RgbImage prevFrame = std::move(*state.prev_frame);
  RgbImage prevWork = std::move(*state.prev_work);
  std::optional<Keypoints> before = std::move(state.prev_keypoints);
  // A moved-from optional still holds a value, so it is reset explicitly; otherwise the baseline
  // test above would pass on hollow images.
  state.prev_frame.reset();
  state.prev_work.reset();
  state.prev_keypoints.reset();
  auto putBack = [&] {
    state.prev_frame = std::move(prevFrame);
    state.prev_work = std::move(prevWork);
    state.prev_keypoints = std::move(before);
  };

  std::optional<Mat3> m;
  Keypoints now;
  try {
    // Keypoints can be missing although the frames are set, for instance when finding them threw
    // at the end of the baseline step.
    if (!before) before = detect_keypoints(prevWork);
    now = detect_keypoints(work);
    m = register_frames(*before, now);
  } catch (...) {
    putBack();
    throw;
  }
  if (!m) {
    putBack();
    return {state.step, {}, "registration failed"};
  }
  const Mat3 previousHomography = state.homography;
  // m leads from the previous frame to this one, so its inverse is applied first. If the previous
  // homography shifts by -10 and m by +5, the result shifts by -15.
  state.homography = multiply(state.homography, inverse(*m));

  std::vector<TextBox> boxes;
  try {
    boxes = filter_boxes(detect_text_regions(*state.detector, work));
  } catch (...) {
    // A failed detection changes nothing but the step: the next photo registers against the same one.
    putBack();
    state.homography = previousHomography;
    throw;
  }
  std::vector<TextBox> mapped;
  mapped.reserve(state.prev_boxes.size());
  // Previous boxes are carried into this photo's work frame, because overlap compares rectangles
  // of one frame.
  for (const TextBox& b : state.prev_boxes) mapped.push_back(map_rect(b, *m));
  std::vector<TextBox> fresh = new_boxes(boxes, mapped);

  const uint32_t fullW = full.width, fullH = full.height, workW = work.width, workH = work.height;
  state.prev_frame = std::move(full);
  state.prev_work = std::move(work);
  state.prev_keypoints = std::move(now);
  // All current boxes are kept, not just the fresh ones, since the next photo is compared with
  // this list alone.
  state.prev_boxes = std::move(boxes);
  if (fresh.empty()) return {state.step, {}, "no new content detected"};

  CaptureResult r;
  r.step = state.step;
  r.strokes = vectorise(*state.prev_frame, crop_rect(fresh, workW, workH, scale, fullW, fullH), scale,
                        state.homography, state);
  r.message = std::to_string(r.strokes.size()) + " strokes from " + std::to_string(fresh.size()) + " new dets";
  return r;
}

}  // namespace plumo::vision
