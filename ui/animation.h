// Animations: curves, tweens and controllers. A controller ticks through the scheduler at the
// frame rate and always lands a tick exactly on its end time, so on the fake clock a run of
// length d reaches its end value at d.
#pragma once

#include <functional>
#include <map>
#include <optional>

#include "base/async/scheduler.h"
#include "ui/geometry.h"

namespace plumo::ui {

// A map of [0,1] onto progress, with f(0) = 0 and f(1) = 1.
class Curve {
 public:
  using Fn = double (*)(double);
  constexpr explicit Curve(Fn f) : fn_(f) {}
  // A cubic Bézier from (0,0) to (1,1) with control points (x1,y1) and (x2,y2).
  constexpr Curve(double x1, double y1, double x2, double y2) : x1_(x1), y1_(y1), x2_(x2), y2_(y2) {}
  double operator()(double t) const;

 private:
  Fn fn_ = nullptr;
  double x1_ = 0, y1_ = 0, x2_ = 1, y2_ = 1;
};

namespace curves {
double linearFn(double t);
inline constexpr Curve linear{linearFn};
inline constexpr Curve ease{0.25, 0.1, 0.25, 1.0};
inline constexpr Curve easeIn{0.42, 0.0, 1.0, 1.0};
inline constexpr Curve easeOut{0.0, 0.0, 0.58, 1.0};
inline constexpr Curve easeInOut{0.42, 0.0, 0.58, 1.0};
inline constexpr Curve easeOutCubic{0.215, 0.61, 0.355, 1.0};
inline constexpr Curve easeInOutCubic{0.645, 0.045, 0.355, 1.0};
inline constexpr Curve fastOutSlowIn{0.4, 0.0, 0.2, 1.0};
}  // namespace curves

inline double lerp(double a, double b, double t) { return a + (b - a) * t; }
Color lerp(Color a, Color b, double t);
Rect lerp(const Rect& a, const Rect& b, double t);
Point lerp(Point a, Point b, double t);
Size lerp(Size a, Size b, double t);

template <class T>
struct Tween {
  T begin{}, end{};
  T at(double t) const { return lerp(begin, end, t); }
};

enum class AnimationStatus { dismissed, forward, reverse, completed };

// Drives a value in [lowerBound, upperBound] over time.
class AnimationController {
 public:
  static constexpr async::Millis kFrame{8};  // a 120 Hz frame

  explicit AnimationController(async::Millis duration, async::Scheduler& s = async::appScheduler());
  ~AnimationController();
  AnimationController(const AnimationController&) = delete;
  AnimationController& operator=(const AnimationController&) = delete;

  void forward();
  void reverse();
  // Runs from the current value to `target` over `duration` (default: the controller's,
  // scaled by the distance) with `curve`.
  void animateTo(double target, std::optional<async::Millis> duration = {}, Curve curve = curves::linear);
  void repeat(bool reverse = false);  // loops until stop()
  void stop();
  void setValue(double v);  // jumps, stopping any run

  // Exact at the scheduler's current time, also between frame ticks.
  double value() const;
  // The value through `curve` (the controller's own run is linear).
  double curved(const Curve& c) const { return c(value()); }
  AnimationStatus status() const { return status_; }
  bool animating() const { return timer_ != 0; }
  async::Millis duration() const { return duration_; }

  int addListener(std::function<void()> fn);
  void removeListener(int id);
  std::function<void(AnimationStatus)> onStatus{};

 private:
  void run(double from, double to, async::Millis d, Curve c);
  void tick();
  void notify();
  async::Scheduler& sched_;
  async::Millis duration_{};
  double value_ = 0;
  double from_ = 0, to_ = 0;
  async::Millis start_{0}, runLength_{0};
  Curve curve_ = curves::linear;
  AnimationStatus status_ = AnimationStatus::dismissed;
  async::Scheduler::TimerId timer_ = 0;
  int repeatMode_ = 0;  // 0 none, 1 restart, 2 ping-pong
  std::map<int, std::function<void()>> listeners_{};
  int nextListener_ = 1;
};

}  // namespace plumo::ui
