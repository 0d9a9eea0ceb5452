// Editing a calibration on a still photo: the frame the photo is shown in, dragging the nearest
// handle (within 28 px) with every handle kept on the photo, quarter turns and reset; and the
// two painters of a warp's quad, over the calibration photo and over the live preview.
#pragma once

#include <cairo.h>

#include <array>
#include <optional>
#include <string>

#include "capture/warp/camera_warp.h"

namespace plumo::capture {

struct FrameRect {
  double left = 0, top = 0, width = 0, height = 0;
  bool operator==(const FrameRect&) const = default;
};

inline constexpr double kHandleRadius = 16;
inline constexpr double kGrabDistance = 28;

class CalibrationEditor {
 public:
  explicit CalibrationEditor(const CameraWarp& initial) : corners_(initial.corners), rotation_(initial.quarterTurns) {}

  // The photo's size, once decoded (none: the photo could not be read).
  void setImageSize(int width, int height) { imageSize_ = std::pair{width, height}; }
  const std::optional<std::pair<int, int>>& imageSize() const { return imageSize_; }
  // Letterboxed or pillarboxed into the area; the whole area before the size is known.
  FrameRect frameRect(double areaWidth, double areaHeight) const;

  void panStart(double x, double y, const FrameRect& frame);
  // True when a handle moved.
  bool panUpdate(double x, double y, const FrameRect& frame);
  void panEnd() { dragIndex_ = -1; }
  void rotate() { rotation_ = (rotation_ + 1) % 4; }
  void reset();

  int dragIndex() const { return dragIndex_; }
  int rotation() const { return rotation_; }
  const std::array<WarpPoint, 4>& corners() const { return corners_; }
  CameraWarp result() const { return CameraWarp{corners_, rotation_}; }
  std::string rotateTooltip() const;

 private:
  std::array<WarpPoint, 4> corners_;
  int rotation_ = 0;
  std::optional<std::pair<int, int>> imageSize_;
  int dragIndex_ = -1;
};

// The calibration page's quad over an area: the rest dimmed (black, 50 %), the quad outlined in
// blue, and the four labelled handles.
void paintQuad(cairo_t* cr, double areaWidth, double areaHeight, const FrameRect& frame,
               const std::array<WarpPoint, 4>& corners);
// The camera page's outline of the warp in a box with the preview's aspect: the rest dimmed
// (black, 40 %), the quad in the accent colour, and a tag of the turn when there is one.
void paintCropOutline(cairo_t* cr, double width, double height, const CameraWarp& warp, uint32_t accent);

inline constexpr uint32_t kCalibrationBlue = 0xFF2F7BF6;

}  // namespace plumo::capture
