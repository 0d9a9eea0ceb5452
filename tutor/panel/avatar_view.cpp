/*
 * Plays sprite clips by painting one frame's square out of an atlas. adopt() picks the clip for a
 * state and either shows it at once from the cache or starts a load, during which the previous
 * clip keeps playing. A 16 ms ticker turns elapsed time, or the scrub position, into a frame
 * number and asks for a rebuild when that number changes. Clip, atlas, start time and playing
 * state change together in show(), so a clip is not paired with another clip's atlas.
 */
#include "tutor/panel/avatar_view.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>

#include "base/async/scheduler.h"
#include "ui/layout.h"
#include "ui/paint.h"

namespace plumo::tutor {

namespace {

using ui::El;

constexpr async::Millis kFrame{16};

class AvatarViewState;

class AvatarViewElement : public ui::StatefulOf<AvatarViewState> {
 public:
  explicit AvatarViewElement(AvatarViewProps p) : props(std::move(p)) {}
  AvatarViewProps props;
};

class AvatarViewState : public ui::State {
 public:
  void initState() override {
    adopt(props().state);
    ticker_.start(kFrame, [this] { tick(); });
  }

  void didUpdate(const ui::Element& oldElement) override {
    const auto& old = static_cast<const AvatarViewElement&>(oldElement).props;
    const auto& now = props();
    // Specs are compared by id alone, so other changes to a spec do not restart its clip. Once
    // presence is known to be equal, a present new spec means that old.spec can be dereferenced
    // too.
    const bool specChanged = old.spec.has_value() != now.spec.has_value() || (now.spec && old.spec->id != now.spec->id);
    if (specChanged) {
      adopt(now.state);
      return;
    }
    if (now.state == old.state) return;
    // While a load is pending, its state is the one the view is heading for, so the new state is
    // compared with that and not with the clip still on screen.
    if (pendingState_ ? now.state == *pendingState_ : now.state == playing_) return;
    if (clip_ && clip_->loop == AvatarLoop::once) return;  // it finishes first, then follows
    adopt(now.state);
  }

  void dispose() override {
    ticker_.cancel();
    atlas_.reset();
  }

  El build(ui::BuildContext&) override {
    if (!props().spec || !atlas_ || !clip_) return fallback();
    AvatarClip clip = *clip_;
    AtlasHandle atlas = atlas_;
    const int frame = frame_;
    const auto& spec = *props().spec;
    const double ax = spec.anchorX, ay = spec.anchorY, scale = spec.scale;
    return ui::repaintBoundary(ui::customPaint({.painter = [clip, atlas, frame, ax, ay, scale](cairo_t* cr, ui::Size s) {
      AvatarSource src = avatarSourceRect(clip, frame, ax, ay, scale);
      if (src.side <= 0 || s.width <= 0 || s.height <= 0) return;
      cairo_save(cr);
      // The clip is set before the scale, in box units, and hides the neighbouring frames. The
      // scale then fits src.side atlas pixels to the box: a side of 144 in a 72 box gives 0.5.
      cairo_rectangle(cr, 0, 0, s.width, s.height);
      cairo_clip(cr);
      cairo_scale(cr, s.width / src.side, s.height / src.side);
      gdk_cairo_set_source_pixbuf(cr, atlas.get(), -src.x, -src.y);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      cairo_paint(cr);
      cairo_restore(cr);
    }}));
  }

 private:
  const AvatarViewProps& props() const { return element<AvatarViewElement>().props; }
  AvatarAtlasCache& cache() const { return props().cache ? *props().cache : AvatarAtlasCache::shared(); }

  El fallback() const {
    const ui::Color color = props().fallbackColor;
    return ui::center(ui::customPaint({.painter = [color](cairo_t* cr, ui::Size) {
                                         cairo_set_source_rgba(cr, color.r(), color.g(), color.b(), color.a());
                                         cairo_arc(cr, 36, 36, 36, 0, 2 * M_PI);
                                         cairo_fill(cr);
                                         // a face, white at 70 %
                                         cairo_set_source_rgba(cr, 1, 1, 1, 0.7);
                                         cairo_set_line_width(cr, 2.5);
                                         cairo_arc(cr, 36, 36, 15, 0, 2 * M_PI);
                                         cairo_stroke(cr);
                                         cairo_arc(cr, 30.5, 32, 2, 0, 2 * M_PI);
                                         cairo_fill(cr);
                                         cairo_arc(cr, 41.5, 32, 2, 0, 2 * M_PI);
                                         cairo_fill(cr);
                                         cairo_arc(cr, 36, 37, 7.5, 0.2 * M_PI, 0.8 * M_PI);
                                         cairo_stroke(cr);
                                       },
                                       .size = {72, 72}}));
  }

  const AvatarClip* clipOf(AvatarState s) const {
    if (!props().spec) return nullptr;
    const auto& spec = *props().spec;
    if (props().useTile && spec.tile) return &*spec.tile;
    return spec.clipFor(s);
  }

  void show(AvatarState s, const AvatarClip& c, AtlasHandle atlas) {
    // Dropping the pending request makes a load that lands later fail its check in loadThen(). The
    // start is the time of the last tick, on the same clock that tick() subtracts it from.
    pendingClip_.reset();
    pendingState_.reset();
    playing_ = s;
    clip_ = c;
    clipStart_ = lastElapsed_;
    frame_ = 0;
    atlas_ = std::move(atlas);
    setState();
  }

  void adopt(AvatarState s) {
    const AvatarClip* c = clipOf(s);
    if (c == nullptr) return;
    const std::string path = props().spec->assetPath(*c);
    if (auto held = cache().peek(path)) {
      show(s, *c, std::move(held));
      return;
    }
    pendingClip_ = *c;
    pendingState_ = s;
    const AvatarClip wanted = *c;
    auto alive = liveness();
    // Kept in loads_ so that the task stays owned while it runs; finished ones are swept out
    // whenever a new load is added.
    loads_.push_back(loadThen(path, wanted, s, alive));
    std::erase_if(loads_, [](const async::Task<void>& t) { return t.done(); });
  }

  // Arguments come by value because the coroutine can outlive the call in adopt(). After the
  // await, alive is tested before any member is touched, as the state may be gone by then. A
  // failed load leaves the current clip in place.
  async::Task<void> loadThen(std::string path, AvatarClip wanted, AvatarState s, std::weak_ptr<void> alive) {
    AvatarAtlasCache& c = cache();
    AtlasHandle handle = co_await c.load(path);
    if (alive.expired() || !handle) co_return;
    if (!pendingClip_ || !(*pendingClip_ == wanted)) co_return;  // a newer request replaced it
    show(s, wanted, std::move(handle));
  }

  void tick() {
    lastElapsed_ = static_cast<double>((async::appScheduler().monotonicNow() - started_).count());
    if (!clip_ || !atlas_) return;
    const AvatarClip& c = *clip_;
    if (props().scrub && c.loop != AvatarLoop::once) {
      // With 11 frames and scrub at 1 the target is 10. Each tick closes 18 % of the distance, so
      // from 0 the position goes to 1.8 and then 3.276, showing frames 2 and 3.
      const double target = std::clamp(*props().scrub, 0.0, 1.0) * (c.frames - 1);
      scrubPos_ += (target - scrubPos_) * 0.18;
      int f = std::clamp(static_cast<int>(std::round(scrubPos_)), 0, c.frames - 1);
      if (f != frame_) setState([&] { frame_ = f; });
      return;
    }
    AvatarFrame at = avatarFrameAt(c, static_cast<long long>((lastElapsed_ - clipStart_) * 1000.0));
    if (c.loop == AvatarLoop::once && at.finished) {
      // If the requested state is still the one that just played, the clip's own successor
      // follows, or idle without one. Otherwise a state held back by didUpdate() gets its turn
      // now.
      const AvatarState next = props().state == playing_ ? c.then.value_or(AvatarState::idle) : props().state;
      adopt(next);
      setState();
      return;
    }
    if (at.frame != frame_) setState([&] { frame_ = at.frame; });
  }

  async::PeriodicTimer ticker_;
  async::Millis started_ = async::appScheduler().monotonicNow();
  double lastElapsed_ = 0;
  double clipStart_ = 0;
  double scrubPos_ = 0;
  int frame_ = 0;
  AvatarState playing_ = AvatarState::idle;
  std::optional<AvatarClip> clip_;
  AtlasHandle atlas_;
  std::optional<AvatarClip> pendingClip_;
  std::optional<AvatarState> pendingState_;
  std::vector<async::Task<void>> loads_;
};

}  // namespace

// For 200 x 300 frames in 4 columns, frame 6 sits in column 2, row 1. Scale 2 gives a side of 100,
// and anchors 0.5 and 0.2 give left 50 and top 10, so the result is x 450, y 310, side 100.
// Clamping keeps the square inside its own frame when the anchor is near an edge or the scale is
// below 1. Frame sizes or column counts that are not positive give side 0, which the painter
// skips.
AvatarSource avatarSourceRect(const AvatarClip& clip, int frame, double anchorX, double anchorY, double scale) {
  const double fw = clip.frameWidth, fh = clip.frameHeight;
  if (fw <= 0 || fh <= 0 || clip.columns < 1) return {};
  const int column = frame % clip.columns;
  const int row = frame / clip.columns;
  const double zoom = std::max(scale, 0.01);
  const double side = std::clamp(fw / zoom, 1.0, std::max(1.0, std::min(fw, fh)));
  const double left = std::clamp(anchorX * fw - side / 2, 0.0, std::max(0.0, fw - side));
  const double top = std::clamp(anchorY * fh - side / 2, 0.0, std::max(0.0, fh - side));
  return {column * fw + left, row * fh + top, side};
}

El avatarView(AvatarViewProps p) { return std::make_shared<AvatarViewElement>(std::move(p)); }

}  // namespace plumo::tutor
