// The tutor's current spoken line as a one-line caption pill. A line wider than the pill scrolls
// from its start to its end over the line's time, like a teleprompter, so its last word comes
// into view just as the time runs out; then it rests there until the next line.
#pragma once

#include <string>

#include "base/async/scheduler.h"
#include "ui/element.h"

namespace plumo::tutor {

inline constexpr double kSubtitleInnerMargin = 18;   // left and right, inside the pill
inline constexpr double kSubtitlePillHeight = 38.125;  // 14.5 × 1.25 line plus 10 above and below
inline constexpr async::Millis kSubtitleFade{300};

// The pill's width for the width the host offers on a screen of `screenWidth`: at least 140,
// else at most 0.85 of the screen.
double subtitlePillWidth(double maxWidth, double screenWidth);
// The width of `text` on one line in the bar's style.
double subtitleTextWidth(const std::string& text);
// How far a line of `textWidth` must move left to show its end in a pill of `pillWidth`.
double subtitleOverflow(double textWidth, double pillWidth);

struct SubtitleBarProps {
  std::string text;
  bool visible = false;
  async::Millis duration{4000};
  double maxWidth = 0;
};
// The palette comes from the nearest PlumoTheme; the screen width from the root's view.
ui::El subtitleBar(SubtitleBarProps p);

}  // namespace plumo::tutor
