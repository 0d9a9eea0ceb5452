/*
 * Evaluates easing curves, blends values and drives controllers over scheduler time. Every run
 * goes through run(), which records its ends, start time and length and schedules tick(); tick()
 * stores the value, notifies listeners and schedules itself again until the length has passed.
 * value() works from the clock instead of the last tick, so a new run can take over in mid-flight
 * without a jump.
 */
#include "ui/animation.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace plumo::ui {

namespace curves {
double linearFn(double t) { return t; }
}  // namespace curves

double Curve::operator()(double t) const {
  t = std::clamp(t, 0.0, 1.0);
  if (fn_) return fn_(t);
  // Returns the ends exactly, where the search below would only come close.
  if (t == 0 || t == 1) return t;
  auto bez = [](double a, double b, double m) {
    return 3 * a * (1 - m) * (1 - m) * m + 3 * b * (1 - m) * m * m + m * m * m;
  };
  // Bisect for the parameter whose x is t, then read y there.
  double lo = 0, hi = 1, m = t;
  // Halving works because x rises steadily with m as long as x1 and x2 lie in [0,1].
  for (int i = 0; i < 60; ++i) {
    m = (lo + hi) / 2;
    double x = bez(x1_, x2_, m);
    if (std::abs(x - t) < 1e-9) break;
    (x < t ? lo : hi) = m;
  }
  return bez(y1_, y2_, m);
}

Color lerp(Color a, Color b, double t) {
  auto ch = [t](uint32_t x, uint32_t y, int shift) {
    double v = lerp(double((x >> shift) & 0xFF), double((y >> shift) & 0xFF), t);
    // Rounds each channel by itself, so 0 to 255 at 0.5 gives 128; the clamp keeps an overshooting
    // `t` from spilling into the neighbouring channel.
    return uint32_t(std::clamp(std::lround(v), 0L, 255L)) << shift;
  };
  return Color(ch(a.argb, b.argb, 24) | ch(a.argb, b.argb, 16) | ch(a.argb, b.argb, 8) | ch(a.argb, b.argb, 0));
}
Rect lerp(const Rect& a, const Rect& b, double t) {
  return {lerp(a.x, b.x, t), lerp(a.y, b.y, t), lerp(a.width, b.width, t), lerp(a.height, b.height, t)};
}
Point lerp(Point a, Point b, double t) { return {lerp(a.x, b.x, t), lerp(a.y, b.y, t)}; }
Size lerp(Size a, Size b, double t) { return {lerp(a.width, b.width, t), lerp(a.height, b.height, t)}; }

AnimationController::AnimationController(async::Millis duration, async::Scheduler& s) : sched_(s), duration_(duration) {}
// The pending timer's callback holds `this`, so it must be cancelled here.
AnimationController::~AnimationController() { stop(); }

double AnimationController::value() const {
  if (!timer_ || runLength_.count() <= 0) return value_;
  auto elapsed = sched_.monotonicNow() - start_;
  if (elapsed >= runLength_) return to_;
  return lerp(from_, to_, curve_(double(elapsed.count()) / double(runLength_.count())));
}

void AnimationController::forward() {
  repeatMode_ = 0;
  animateTo(1.0);
}
void AnimationController::reverse() {
  repeatMode_ = 0;
  animateTo(0.0);
}

void AnimationController::animateTo(double target, std::optional<async::Millis> d, Curve c) {
  double now = value();
  // With a duration of 300 ms, going from 0.25 to 1 takes 225 ms.
  async::Millis len = d ? *d : async::Millis(std::lround(double(duration_.count()) * std::abs(target - now)));
  run(now, target, len, c);
}

void AnimationController::repeat(bool pingPong) {
  repeatMode_ = pingPong ? 2 : 1;
  run(0, 1, duration_, curves::linear);
}

void AnimationController::run(double from, double to, async::Millis d, Curve c) {
  if (timer_) sched_.cancel(timer_), timer_ = 0;
  from_ = from, to_ = to, curve_ = c;
  start_ = sched_.monotonicNow();
  runLength_ = d;
  auto st = to >= from ? AnimationStatus::forward : AnimationStatus::reverse;
  if (st != status_) {
    status_ = st;
    if (onStatus) onStatus(status_);
  }
  if (d.count() <= 0) {
    tick();
    return;
  }
  // The shorter wait makes the last tick land on the end: a 20 ms run is due at 8, 16 and 20 ms.
  timer_ = sched_.schedule(std::min(kFrame, d), [this] { tick(); });
}

void AnimationController::tick() {
  timer_ = 0;
  auto elapsed = sched_.monotonicNow() - start_;
  if (elapsed >= runLength_) {
    value_ = to_;
    notify();
    if (repeatMode_) {
      // Ping-pong swaps the ends, so 0 to 1 is followed by 1 to 0; a restart keeps them.
      double f = repeatMode_ == 2 ? to_ : from_, t = repeatMode_ == 2 ? from_ : to_;
      run(f, t, duration_, curve_);
      return;
    }
    auto st = to_ >= from_ ? AnimationStatus::completed : AnimationStatus::dismissed;
    // The bounds override the direction: a run from 0 to 0 counts as forward but must end
    // dismissed, which the switcher waits for to drop an entry.
    if (value_ <= 0) st = AnimationStatus::dismissed;
    if (value_ >= 1) st = AnimationStatus::completed;
    status_ = st;
    if (onStatus) onStatus(status_);
    return;
  }
  double t = double(elapsed.count()) / double(runLength_.count());
  value_ = lerp(from_, to_, curve_(t));
  auto left = runLength_ - elapsed;
  // Scheduled before notify(), so a listener that calls stop() cancels this timer too.
  timer_ = sched_.schedule(std::min(kFrame, left), [this] { tick(); });
  notify();
}

void AnimationController::stop() {
  // Read while the timer is still set; afterwards value() would return only the last stored value.
  value_ = value();
  repeatMode_ = 0;
  if (timer_) sched_.cancel(timer_), timer_ = 0;
}

void AnimationController::setValue(double v) {
  stop();
  value_ = v;
  notify();
}

int AnimationController::addListener(std::function<void()> fn) {
  listeners_[nextListener_] = std::move(fn);
  return nextListener_++;
}
void AnimationController::removeListener(int id) { listeners_.erase(id); }

void AnimationController::notify() {
  // Works on a copy so that listeners can add or remove listeners while being called; one removed
  // during the round is still called in it.
  std::vector<std::function<void()>> copy;
  for (auto& [id, f] : listeners_) copy.push_back(f);
  for (auto& f : copy) f();
}

}  // namespace plumo::ui
