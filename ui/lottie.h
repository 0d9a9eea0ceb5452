// Lottie animations played by rlottie. A LottieAnimation is loaded once from its JSON and renders
// any frame into a Cairo image of the size it is drawn at (the last frame is kept, so a repaint
// of the same frame costs a blit). lottieView loops one over the root's scheduler.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <memory>
#include <string>

#include "base/async/scheduler.h"
#include "ui/element.h"

namespace rlottie {
class Animation;
}

namespace plumo::ui {

class LottieAnimation {
 public:
  // None when rlottie cannot read the JSON. `key` names it in rlottie's cache.
  static std::shared_ptr<LottieAnimation> fromJson(std::string json, const std::string& key);
  ~LottieAnimation();
  LottieAnimation(const LottieAnimation&) = delete;
  LottieAnimation& operator=(const LottieAnimation&) = delete;

  Size size() const { return size_; }
  size_t frameCount() const { return frames_; }
  async::Millis duration() const { return duration_; }
  // The frame shown `elapsed` into a loop.
  size_t frameAt(async::Millis elapsed) const;
  // The frame drawn at w x h pixels (ARGB32, premultiplied); owned by the animation.
  cairo_surface_t* render(size_t frame, int w, int h);

 private:
  LottieAnimation() = default;
  std::unique_ptr<rlottie::Animation> anim_;
  Size size_;
  size_t frames_ = 0;
  async::Millis duration_{0};
  cairo_surface_t* surface_ = nullptr;
  size_t renderedFrame_ = static_cast<size_t>(-1);
};

struct LottieProps {
  std::shared_ptr<LottieAnimation> animation;  // none: nothing is painted
  double scale = 1.0;                          // about the centre, after the cover fit
  double shiftY = 0;                           // fraction of the box height, after scaling (negative raises)
  bool playing = true;
};
// Covers its box (the larger of the two fit scales), clipped to it.
El lottieView(LottieProps p);

// Paints `frame` of `anim` covering w x h, as lottieView does (for benchmarks and tests).
void paintLottieCover(cairo_t* cr, LottieAnimation& anim, size_t frame, Size box, double scale, double dy);

}  // namespace plumo::ui
