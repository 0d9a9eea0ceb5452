/*
 * Turns elapsed time into a frame number and paints that frame, scaled to cover a box. A view's
 * controller ticks, each tick triggers a rebuild, the build picks the frame, and the painter it
 * returns asks the animation for a surface of the covering size. The surface and the number of the
 * frame on it belong to the animation, so views sharing one animation also share that single
 * cached frame.
 */
#include "ui/lottie.h"

#include <rlottie.h>

#include <algorithm>
#include <cmath>

#include "ui/animation.h"
#include "ui/paint.h"
#include "ui/root.h"

namespace plumo::ui {

std::shared_ptr<LottieAnimation> LottieAnimation::fromJson(std::string json, const std::string& key) {
  // No resource path: an animation never reaches for files of its own.
  auto anim = rlottie::Animation::loadFromData(std::move(json), key, "", false);
  // An animation without frames is refused too, so a non-null result has at least one frame to
  // render.
  if (!anim || anim->totalFrame() == 0) return nullptr;
  std::shared_ptr<LottieAnimation> out(new LottieAnimation());
  size_t w = 0, h = 0;
  anim->size(w, h);
  out->size_ = Size{double(w), double(h)};
  out->frames_ = anim->totalFrame();
  // rlottie reports seconds: 2.5 becomes 2500 ms.
  out->duration_ = async::Millis(static_cast<int64_t>(std::llround(anim->duration() * 1000)));
  out->anim_ = std::move(anim);
  return out;
}

LottieAnimation::~LottieAnimation() {
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

// Wraps the time into one loop, then scales it to frames. With 60 frames over 2000 ms, 2500 ms
// wraps to 500 and gives frame 15; exactly 2000 ms gives frame 0 again. The min keeps rounding
// from reaching frames_, one past the last frame.
size_t LottieAnimation::frameAt(async::Millis elapsed) const {
  if (frames_ <= 1 || duration_.count() <= 0) return 0;
  int64_t t = elapsed.count() % duration_.count();
  return std::min(frames_ - 1, static_cast<size_t>(double(t) / double(duration_.count()) * double(frames_)));
}

// The next call may redraw or destroy the returned surface, so use it before rendering another
// frame or size.
cairo_surface_t* LottieAnimation::render(size_t frame, int w, int h) {
  w = std::max(1, w);
  h = std::max(1, h);
  if (surface_ != nullptr && (cairo_image_surface_get_width(surface_) != w || cairo_image_surface_get_height(surface_) != h)) {
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
  }
  if (surface_ == nullptr) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // No real frame has this number, so the new blank surface is drawn below.
    renderedFrame_ = static_cast<size_t>(-1);
  }
  if (frame != renderedFrame_) {
    // Cairo requires a flush before its pixels are written directly and a mark_dirty afterwards.
    cairo_surface_flush(surface_);
    auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface_));
    size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(surface_));
    // rlottie clears the surface before it draws.
    anim_->renderSync(frame, rlottie::Surface(data, size_t(w), size_t(h), stride));
    cairo_surface_mark_dirty(surface_);
    renderedFrame_ = frame;
  }
  return surface_;
}

// A 100x200 animation in a 300x300 box at scale 1 gets fit 3, so it is drawn at 300x600 from y =
// -150 and the clip cuts the overhang.
void paintLottieCover(cairo_t* cr, LottieAnimation& anim, size_t frame, Size box, double scale, double dy) {
  Size a = anim.size();
  if (a.width <= 0 || a.height <= 0 || box.width <= 0 || box.height <= 0) return;
  double fit = std::max(box.width / a.width, box.height / a.height) * scale;
  int w = static_cast<int>(std::ceil(a.width * fit));
  int h = static_cast<int>(std::ceil(a.height * fit));
  double x = (box.width - w) / 2;
  double y = (box.height - h) / 2 + dy;
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, box.width, box.height);
  cairo_clip(cr);
  cairo_set_source_surface(cr, anim.render(frame, w, h), std::round(x), std::round(y));
  cairo_paint(cr);
  cairo_restore(cr);
}

namespace {

class LottieState;

class LottieElement : public StatefulOf<LottieState> {
 public:
  explicit LottieElement(LottieProps p) : props(std::move(p)) {}
  LottieProps props;
};

// One loop controller per view; each tick rebuilds the painter with the frame of that moment.
class LottieState : public State {
 public:
  void initState() override { restart(); }
  void didUpdate(const Element& old) override {
    const auto& was = static_cast<const LottieElement&>(old).props;
    // Scale and shift need no new controller, since build reads them afresh.
    if (was.animation != props().animation || was.playing != props().playing) restart();
  }
  void dispose() override { loop_.reset(); }

  El build(BuildContext&) override {
    auto anim = props().animation;
    size_t frame = 0;
    if (anim && loop_) frame = anim->frameAt(async::Millis(static_cast<int64_t>(loop_->value() * double(anim->duration().count()))));
    double scale = props().scale, shift = props().shiftY;
    return customPaint({.painter = [anim, frame, scale, shift](cairo_t* cr, Size s) {
      if (anim) paintLottieCover(cr, *anim, frame, s, scale, shift * s.height);
    }});
  }

 private:
  const LottieProps& props() const { return element<LottieElement>().props; }
  // Without a controller, build uses frame 0, so a view that stops playing shows the first frame.
  void restart() {
    loop_.reset();
    auto anim = props().animation;
    if (!anim || !props().playing || anim->duration().count() <= 0) return;
    loop_ = std::make_unique<AnimationController>(anim->duration(), root().scheduler());
    loop_->addListener([this] { setState(); });
    loop_->repeat();
  }
  std::unique_ptr<AnimationController> loop_;
};

}  // namespace

El lottieView(LottieProps p) { return std::make_shared<LottieElement>(std::move(p)); }

}  // namespace plumo::ui
