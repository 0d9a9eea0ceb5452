// The zoom writing window: a 150-pixel strip along the bottom of the canvas page that shows one
// zoom slice magnified and takes pen, mouse or one-finger writing into it. Samples are mapped
// onto the page, so a stroke lands at its true place and size; the window follows the pen along
// the line, wraps to the next line and asks for a page turn after the last one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/async/scheduler.h"
#include "app/model/stroke_model.h"
#include "canvas/gestures/canvas_gestures.h"
#include "canvas/page/stroke_input.h"
#include "canvas/painting/ink_program.h"
#include "canvas/zoom/zoom_slice.h"
#include "ui/animation.h"
#include "ui/element.h"

namespace plumo::canvas {

inline constexpr double kZoomWindowHeight = 150;
inline constexpr uint32_t kZoomAmber = 0xCCE8A33D;
inline constexpr async::Millis kZoomGlide{220};
inline constexpr async::Millis kZoomWait{350};
inline constexpr double kZoomReachNow = 0.85;
inline constexpr ui::Curve kZoomGlideCurve{0.215, 0.61, 0.355, 1.0};

// The window's configuration; the canvas page makes a new one on every rebuild.
struct ZoomWindow {
  app::StrokeList strokes{};
  app::BrushConfig brush{};
  const InkProgram* shader = nullptr;
  ZoomSlice slice{};
  std::function<void(ZoomSlice)> onSliceChanged{};
  std::function<void(app::CommittedStroke)> onStroke{};
  std::function<void(std::vector<app::SP>)> onErase{};
  std::function<void()> onPenDown{}, onTurnPage{}, onClose{};
  double height = kZoomWindowHeight;
};

enum class ZoomAdvanceWhen { never, now, afterPause };

// The window's input, advance rules and glide, without the element: pointers come in as pane
// coordinates, time from the scheduler's clock.
class ZoomWriter {
 public:
  ZoomWriter(StrokeInput::ProcessStroke process, async::Scheduler& scheduler, std::function<void()> rebuild);
  ~ZoomWriter();
  ZoomWriter(const ZoomWriter&) = delete;
  ZoomWriter& operator=(const ZoomWriter&) = delete;

  // A new configuration: a slice the window did not ask for jumps there.
  void configure(ZoomWindow next);
  const ZoomWindow& config() const { return config_; }
  void setPane(ui::Size pane) { pane_ = pane; }
  ui::Size pane() const { return pane_; }
  ZoomSlice shown() const;

  void down(int pointer, ui::Point local, bool isPen);
  void move(int pointer, ui::Point local);
  void up(int pointer);
  void cancel(int pointer);
  void nextLine() { applyAdvance(shown().nextLine()); }

  const std::vector<app::SP>& points() const { return points_; }
  bool waiting() const { return waitTimer_.active(); }
  bool gliding() const { return glideFrom_.has_value() && slide_ && slide_->animating(); }

 private:
  int64_t nowMs() const { return scheduler_.monotonicNow().count(); }
  void addRaw(ui::Point local);
  void abandonStroke();
  void cancelWaitingAdvance();
  void waitThenAdvance(double penX);
  void applyAdvance(const ZoomAdvance& a);
  void goTo(const ZoomSlice& target);
  void freeze();
  void panBy(ui::Point movement);
  void sliceChanged(const ZoomSlice& s);

  StrokeInput::ProcessStroke process_;
  async::Scheduler& scheduler_;
  std::function<void()> rebuild_;
  ZoomWindow config_;
  std::vector<RawSample> raw_;
  std::vector<app::SP> points_;
  int64_t strokeStartMs_ = 0;
  ui::Size pane_{};
  std::unique_ptr<ui::AnimationController> slide_;
  std::optional<ZoomSlice> glideFrom_;
  bool advanceEarned_ = false;
  double reach_ = 0;
  async::Timer waitTimer_;
  std::optional<double> waitPenX_;
  bool ownMove_ = false;
  bool ownMoveGlides_ = false;
  InkTouches touches_;
  std::optional<int> pointer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The strokes whose box meets the page rectangle, in order: the pane paints only those.
app::StrokeList strokesIn(const app::StrokeList& strokes, ui::Rect page);

// The pane: the page at the slice's scale with the slice's corner at the pane's, committed and
// live ink, no raster; then the two middle marks. Clipped to the pane with rounded top corners.
void paintZoomPane(cairo_t* cr, ui::Size pane, const ZoomSlice& shown, const app::StrokeList& strokes,
                   const std::vector<app::SP>* live, const app::BrushConfig& brush, const InkProgram* shader);

struct ZoomWindowProps {
  ZoomWindow window;
  StrokeInput::ProcessStroke process;
};
ui::El zoomWindow(ZoomWindowProps p);

}  // namespace plumo::canvas
