// Where the toolkit and the tutor's column float over the canvas, and the reveal value of the
// slide-away dock that holds the toolkit on small touch screens.
#pragma once

namespace plumo::canvas {

#if defined(__ANDROID__)
inline constexpr bool kTouchPlatform = true;
#else
inline constexpr bool kTouchPlatform = false;
#endif

struct DockLayout {
  bool ruvoOnLeft = false;
  bool toolkitOnLeft = false;
  bool toolkitRaised = false;

  // width: the usable screen width; an infinite or NaN width counts as roomy.
  static DockLayout resolve(bool panelOpen, bool boardOnSide, bool practice, double width, double panelWidth);
  bool operator==(const DockLayout&) const = default;
};

// The tutor panel's width beside a whiteboard inset (or the whole screen when there is none).
double ruvoPanelWidth(double whiteboardInset, double screenWidth);
// The tutor column (subtitle bar, prompt card) width.
double ruvoColumnWidth(double whiteboardInset, double screenWidth);
// How far the toolkit dock's bottom sits above the bottom safe edge.
double toolkitLift(bool raised, double ruvoPanelHeight);
// A shortest side under 600 on a touch platform; only Android and iOS count, so false on
// every desktop.
bool isSmallTouchScreen(double shortestSide, bool touchPlatform = kTouchPlatform);

// The dock's reveal: 0 hidden, 1 shown; a full slide animates over 220 ms.
class SlideAwayReveal {
 public:
  static constexpr double kFullSlideMs = 220;
  static constexpr double kDefaultTravel = 120;
  static constexpr double kFlingSpeed = 300;

  double value() const { return value_; }
  // The child's laid-out height, when known.
  void setTravel(double height) { travel_ = height; }
  double travel() const { return travel_ > 0 ? travel_ : kDefaultTravel; }
  void drag(double dy);
  // The target the drag settles to, given its vertical end velocity (downwards positive).
  double settleTarget(double velocity) const;
  double toggleTarget() const { return value_ >= 0.5 ? 0 : 1; }
  // Milliseconds of the linear slide from the present value to `target`.
  double slideMs(double target) const;
  void set(double v);

 private:
  double value_ = 1;
  double travel_ = 0;
};

}  // namespace plumo::canvas
