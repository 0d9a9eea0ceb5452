// The canvas's short-lived hints: the gesture flash (a tool name or a gesture's outcome, 900 ms)
// and the snap hint (a button to undo the last shape snap, 4 s or until the next stroke), with
// where and how they are drawn over the page column.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/async/scheduler.h"
#include "canvas/page/page_geometry.h"
#include "ui/element.h"

namespace plumo::canvas {

// A page point of the snapped stroke and its page.
struct SnapHintAt {
  double x = 0, y = 0;
  int page = 0;
};

class TransientHints {
 public:
  static constexpr async::Millis kFlash{900};
  static constexpr async::Millis kSnapHint{4000};

  // `rebuild` is called whenever what is on show changes.
  TransientHints(async::Scheduler& scheduler, std::function<void()> rebuild)
      : flashTimer_(scheduler), snapTimer_(scheduler), rebuild_(std::move(rebuild)) {}

  // A new flash replaces the old one and restarts the 900 ms.
  void flashGesture(std::string text);
  void showSnapHint(SnapHintAt hint);
  void clearSnapHint();
  // Cancels both timers (the screen is going away).
  void stop();

  const std::optional<std::string>& gestureFlash() const { return flash_; }
  const std::optional<SnapHintAt>& snapHint() const { return snap_; }

 private:
  std::optional<std::string> flash_;
  std::optional<SnapHintAt> snap_;
  async::Timer flashTimer_;
  async::Timer snapTimer_;
  std::function<void()> rebuild_;
};

// The pill near the top of the screen; lets the pointer through.
ui::El gestureFlashPill(const std::string& text);

// Top-left of the snap hint's 30 x 30 button in screen coordinates; none when the hint's point is
// more than 30 beyond the top or bottom edge, or the pages are not laid out.
std::optional<ui::Point> snapHintPlace(const SnapHintAt& hint, const PageGeometry& g, const ui::Matrix& transform,
                                       ui::Size screen);
ui::El snapHintButton(ui::Point at, std::function<void()> onTap);

// The strip over the top of the window that moves the window when dragged. It takes drags only:
// a tap passes to the controls beneath it (the notebook title, the selection bar).
inline constexpr double kWindowDragHeight = 28;
ui::El windowDragArea(std::function<void()> startDragging);

}  // namespace plumo::canvas
