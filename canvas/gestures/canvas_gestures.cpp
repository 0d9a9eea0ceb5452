/*
 * Turns raw pointer events into canvas gestures through three independent trackers. One recognises
 * taps with two or three fingers, one switches tools while a stylus button is held, and one
 * decides whether contacts write or pan. The last reports through its return values: down() and
 * up() say when writing has ended, and move() gives the distance to pan.
 */
#include "canvas/gestures/canvas_gestures.h"

#include <algorithm>

#include "ui/input.h"

namespace plumo::canvas {

void MultiFingerTap::reset() {
  pointers_.clear();
  down_ = peak_ = 0;
  spoiled_ = false;
  started_.reset();
}

// The first finger down clears the previous attempt and starts the clock for the whole tap.
void MultiFingerTap::onPointerDown(int pointer, bool touch, ui::Point at, int64_t timeMs) {
  if (down_ == 0) {
    reset();
    started_ = timeMs;
  }
  if (!touch) spoiled_ = true;
  if (pointers_.contains(pointer)) return;  // a repeated down of a pointer already counted
  pointers_[pointer] = at;
  ++down_;
  peak_ = std::max(peak_, down_);
  if (peak_ > 3) spoiled_ = true;
  if (down_ == 2 && !spoiled_ && onSecondFinger) onSecondFinger();
}

void MultiFingerTap::onPointerMove(int pointer, ui::Point at) {
  auto it = pointers_.find(pointer);
  // Measured from where the finger landed, so slow drift adds up.
  if (it != pointers_.end() && (at - it->second).distance() > kSlop) spoiled_ = true;
}

void MultiFingerTap::onPointerUp(int pointer, int64_t timeMs, bool cancelled) {
  if (cancelled) spoiled_ = true;
  if (pointers_.erase(pointer) == 0) return;
  --down_;
  if (down_ > 0) return;
  bool tooSlow = !started_ || timeMs - *started_ > kWindowMs;
  // Saved because reset() clears them; resetting before the callback leaves the tracker ready for
  // a new tap.
  int peak = peak_;
  bool spoiled = spoiled_;
  reset();
  if (!spoiled && !tooSlow && (peak == 2 || peak == 3) && onTap) onTap(peak);
}

std::optional<app::BrushTool> barrelTool(uint32_t buttons) {
  // Checked first, so select wins when both buttons are held.
  if (buttons & ui::kSecondBarrelButton) return app::BrushTool::select;
  if (buttons & ui::kBarrelButton) return app::BrushTool::eraser;
  return std::nullopt;
}

void StylusBarrel::sync(uint32_t buttons, app::BrushTool current, const std::function<void(app::BrushTool)>& switchTo) {
  std::optional<app::BrushTool> tool = barrelTool(buttons);
  if (!tool) {
    if (before_) switchTo(*std::exchange(before_, std::nullopt));
    return;
  }
  // Kept from the first press only; later calls would otherwise save the temporary tool as the one
  // to restore.
  if (!before_) before_ = current;
  switchTo(*tool);
}

ui::Point InkTouches::centroid() const {
  if (touches_.empty()) return {};
  ui::Point c;
  for (const auto& [id, p] : touches_) c = c + p;
  return c * (1.0 / static_cast<double>(touches_.size()));
}

// Returns true when another finger turns writing into panning.
bool InkTouches::down(int pointer, ui::Point at, bool isPen) {
  if (isPen) {
    pens_.insert(pointer);
    gesture_ = InkGesture::writing;
    lastCentroid_.reset();
    return false;
  }
  touches_[pointer] = at;
  if (!pens_.empty()) return false;  // a resting palm while the pen writes
  if (touches_.size() == 1) {
    gesture_ = InkGesture::writing;
    return false;
  }
  bool wasWriting = gesture_ == InkGesture::writing;
  gesture_ = InkGesture::panning;
  // Retaken for each added finger. With fingers at x 0 and 100, a third at 200 moves the centroid
  // from 50 to 100, which would otherwise pan by 50.
  lastCentroid_ = centroid();
  return wasWriting;
}

std::optional<ui::Point> InkTouches::move(int pointer, ui::Point at) {
  if (pens_.contains(pointer)) return std::nullopt;
  auto it = touches_.find(pointer);
  if (it == touches_.end()) return std::nullopt;
  it->second = at;
  if (gesture_ != InkGesture::panning) return std::nullopt;
  ui::Point c = centroid();
  // Moving one of two fingers by 10 pans by 5.
  ui::Point step = c - lastCentroid_.value_or(c);
  lastCentroid_ = c;
  return step;
}

bool InkTouches::up(int pointer) {
  if (pens_.erase(pointer) > 0) {
    gesture_ = InkGesture::none;
    lastCentroid_.reset();
    return true;
  }
  if (touches_.erase(pointer) == 0) return false;
  if (!pens_.empty()) return false;
  if (touches_.empty()) {
    bool wasWriting = gesture_ == InkGesture::writing;
    gesture_ = InkGesture::none;
    lastCentroid_.reset();
    return wasWriting;
  }
  // Panning goes on with the remaining fingers, from their own centroid.
  if (gesture_ == InkGesture::panning) lastCentroid_ = centroid();
  return false;
}

// Returns nothing, so a cancelled contact is not reported as finished writing.
void InkTouches::cancel(int pointer) {
  pens_.erase(pointer);
  touches_.erase(pointer);
  if (pens_.empty() && touches_.empty()) {
    gesture_ = InkGesture::none;
    lastCentroid_.reset();
  } else if (gesture_ == InkGesture::panning) {
    lastCentroid_ = centroid();
  }
}

}  // namespace plumo::canvas
