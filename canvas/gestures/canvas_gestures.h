// Commands given without drawing: two- and three-finger taps, the stylus barrel buttons, and the
// multi-touch tracker that tells a writing finger or pen from a two-finger pan. Times are the
// root scheduler's milliseconds at each event.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "app/model/stroke_model.h"
#include "ui/geometry.h"

namespace plumo::canvas {

class MultiFingerTap {
 public:
  static constexpr double kSlop = 24;
  static constexpr int64_t kWindowMs = 400;

  std::function<void(int fingers)> onTap;
  std::function<void()> onSecondFinger;

  void onPointerDown(int pointer, bool touch, ui::Point at, int64_t timeMs);
  void onPointerMove(int pointer, ui::Point at);
  void onPointerUp(int pointer, int64_t timeMs, bool cancelled);

 private:
  void reset();

  std::map<int, ui::Point> pointers_;
  int down_ = 0;
  int peak_ = 0;
  bool spoiled_ = false;
  std::optional<int64_t> started_;
};

// The tool a stylus's side buttons ask for: the second button the lasso, the first the eraser.
std::optional<app::BrushTool> barrelTool(uint32_t stylusButtons);

// Holds a barrel button's tool while it is pressed and gives back the tool in use before.
class StylusBarrel {
 public:
  // `switchTo` is the shortcut rule (it flashes and ignores the tool already chosen).
  void sync(uint32_t stylusButtons, app::BrushTool current, const std::function<void(app::BrushTool)>& switchTo);
  const std::optional<app::BrushTool>& toolBefore() const { return before_; }

 private:
  std::optional<app::BrushTool> before_;
};

enum class InkGesture { none, writing, panning };

class InkTouches {
 public:
  // True when a second finger turned a one-finger stroke into a pan: the caller drops the stroke.
  bool down(int pointer, ui::Point at, bool isPen);
  // The pan step while panning with fingers, else none.
  std::optional<ui::Point> move(int pointer, ui::Point at);
  // True when the caller commits its stroke (a pen, or the last finger of a writing finger).
  bool up(int pointer);
  void cancel(int pointer);
  bool penDown() const { return !pens_.empty(); }
  InkGesture gesture() const { return gesture_; }

 private:
  ui::Point centroid() const;

  std::map<int, ui::Point> touches_;
  std::set<int> pens_;
  InkGesture gesture_ = InkGesture::none;
  std::optional<ui::Point> lastCentroid_;
};

}  // namespace plumo::canvas
