/*
 * Draws a ring that empties as the remaining time runs out, in a pill and in a microphone button,
 * and an overlay that places the pill. The overlay rebuilds when its source reports a change and
 * passes the remaining time down as a prop. CountdownState feeds that prop to a CountdownClock,
 * whose ticks rebuild the control between reports, so the ring is animated locally from the last
 * reported value. Taps go back through the callbacks supplied by the caller.
 */
#include "tutor/panel/closing_countdown.h"

#include <algorithm>
#include <numbers>

#include "tutor/panel/panel_look.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::tutor {
namespace {

// A ring of `stroke` width: the track at opacity 0.22, the remaining part from the top clockwise.
ui::El ring(double size, double stroke, ui::Color color, double remaining, ui::El centre) {
  ui::CustomPaintProps p;
  p.size = {size, size};
  p.painter = [stroke, color, remaining](cairo_t* cr, ui::Size s) {
    // Half the stroke is taken off to keep it inside the box: size 26 and stroke 3 give r 11.5 and
    // an outer edge at 13.
    const double cx = s.width / 2, cy = s.height / 2, r = std::min(cx, cy) - stroke / 2;
    cairo_save(cr);
    cairo_set_line_width(cr, stroke);
    color.withOpacity(0.22).apply(cr);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
    cairo_stroke(cr);
    // At zero the arc is skipped, since its round caps could still leave a dot at the top. Angles
    // grow clockwise here, so remaining 0.25 runs from -90 to 0 degrees, the three o'clock
    // position.
    if (remaining > 0) {
      color.apply(cr);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      const double top = -std::numbers::pi / 2;
      cairo_new_sub_path(cr);
      cairo_arc(cr, cx, cy, r, top, top + 2 * std::numbers::pi * remaining);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
  };
  p.child = ui::sized(size, size, ui::center(std::move(centre)));
  return ui::customPaint(std::move(p));
}

// The countdown elements' shared clock: made with the element, told of each new remaining time.
template <class E>
class CountdownState : public ui::State {
 public:
  // E must offer remainingMs. The clock exists from here until dispose(), so remaining() may only
  // be called in between.
  void initState() override {
    c_ = std::make_unique<CountdownClock>(root().scheduler(), props().remainingMs, [this] { setState(); });
  }
  // An update can arrive with the time unchanged; the clock ignores a repeated value, so such
  // rebuilds do not refill the ring.
  void didUpdate(const ui::Element&) override { c_->update(props().remainingMs); }
  // Destroying the clock removes its listener, so no tick reaches setState() after this.
  void dispose() override { c_.reset(); }

 protected:
  const E& props() const { return element<E>(); }
  double remaining() const { return c_->ring(); }

 private:
  std::unique_ptr<CountdownClock> c_;
};

class TurnClosingPillState;

class TurnClosingPill : public ui::StatefulOf<TurnClosingPillState> {
 public:
  TurnClosingPill(int remainingMs, bool extended, std::function<void()> onTap)
      : remainingMs(remainingMs), extended(extended), onTap(std::move(onTap)) {}
  int remainingMs;
  bool extended;
  std::function<void()> onTap;
};

class TurnClosingPillState : public CountdownState<TurnClosingPill> {
 public:
  ui::El build(ui::BuildContext&) override {
    const TurnClosingPill& p = props();
    const char* label = p.extended ? kStillListening : kKeepTalking;
    ui::El dial = ring(26, 3, kClosingInk, remaining(), panelIcon(PanelIcon::mic, 13, kClosingInk));
    ui::BoxProps pill;
    pill.padding = {16, 10, 16, 10};
    pill.decoration = ui::Decoration{.color = kClosingAmber, .radius = 24, .shadow = ui::Shadow{0x33000000, {0, 4}, 10}};
    pill.child = ui::flex({.mainSize = ui::MainSize::min,
                           .spacing = 10,
                           .children = {dial, ui::text(label, panelStyle(14, 700, kClosingInk))}});
    return tapTarget("countdown", label, p.onTap, ui::box(std::move(pill)));
  }
};

class MicClosingHudButtonState;

class MicClosingHudButton : public ui::StatefulOf<MicClosingHudButtonState> {
 public:
  MicClosingHudButton(int remainingMs, std::function<void()> onTap) : remainingMs(remainingMs), onTap(std::move(onTap)) {}
  int remainingMs;
  std::function<void()> onTap;
};

class MicClosingHudButtonState : public CountdownState<MicClosingHudButton> {
 public:
  ui::El build(ui::BuildContext&) override {
    ui::El disc = ui::box({.width = 30,
                           .height = 30,
                           .decoration = {.color = kClosingAmber, .circle = true},
                           .alignment = ui::Alignment::center(),
                           .child = panelIcon(PanelIcon::mic, 16, 0xFFFFFFFF)});
    return tapTarget("button", kTapToKeepTalking, props().onTap, ring(38, 3, kClosingAmber, remaining(), disc),
                     kTapToKeepTalking);
  }
};

class TurnClosingOverlayState;

class TurnClosingOverlay : public ui::StatefulOf<TurnClosingOverlayState> {
 public:
  explicit TurnClosingOverlay(ClosingSource s) : source(std::move(s)) {}
  ClosingSource source;
};

class TurnClosingOverlayState : public ui::State {
 public:
  void initState() override {
    if (source().listen) unlisten_ = source().listen([this] { setState(); });
  }
  void dispose() override {
    if (unlisten_) unlisten_();
  }

  ui::El build(ui::BuildContext&) override {
    TurnClosing v = source().read ? source().read() : TurnClosing::inactive();
    if (!v.active) return ui::sized(0, 0);
    std::function<void()> extend = source().extendTurn;
    // The key stays the same while the turn is closing, so rebuilds reach the same pill's clock
    // through didUpdate() instead of starting a new one. The closure holds its own copy of the
    // callback, which may be empty.
    ui::El pill = std::make_shared<TurnClosingPill>(v.remainingMs, v.extended, [extend] {
      if (extend) extend();
    });
    return ui::stack(ui::StackProps{
        .fit = ui::StackFit::expand,
        .children = {ui::positioned({.left = 0, .right = 0, .bottom = kClosingPillLift,
                                     .child = ui::align(ui::Alignment::bottomCenter(), ui::keyed("pill", pill))})}});
  }

 private:
  const ClosingSource& source() const { return element<TurnClosingOverlay>().source; }
  std::function<void()> unlisten_;
};

}  // namespace

// Zero and negative times become 1 ms, so the animation keeps a positive length; 90000 becomes
// 60000.
async::Millis countdownDuration(int remainingMs) { return async::Millis(std::clamp(remainingMs, 1, 60000)); }

CountdownClock::CountdownClock(async::Scheduler& s, int remainingMs, std::function<void()> onTick)
    : remainingMs_(remainingMs), c_(countdownDuration(remainingMs), s) {
  // Attached before forward() so that the run is heard from its start.
  listener_ = c_.addListener(std::move(onTick));
  c_.forward();
}

CountdownClock::~CountdownClock() { c_.removeListener(listener_); }

void CountdownClock::update(int remainingMs) {
  // The raw values are compared, not the clamped ones: going from 70000 to 80000 restarts the ring
  // although both runs last 60000 ms.
  if (remainingMs == remainingMs_) return;
  remainingMs_ = remainingMs;
  // Without this reset the new run would begin at the value already reached and the ring would not
  // be full again.
  c_.setValue(0);
  c_.animateTo(1, countdownDuration(remainingMs));
}

// The controller runs from 0 to 1, so a value of 0.25 leaves 0.75 of the ring.
double CountdownClock::ring() const { return std::clamp(1 - c_.value(), 0.0, 1.0); }

ui::El turnClosingOverlay(ClosingSource source) { return std::make_shared<TurnClosingOverlay>(std::move(source)); }

ui::El micClosingHudButton(int remainingMs, std::function<void()> onTap) {
  return std::make_shared<MicClosingHudButton>(remainingMs, std::move(onTap));
}

}  // namespace plumo::tutor
