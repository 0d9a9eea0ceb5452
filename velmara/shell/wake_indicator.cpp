/*
 * Builds the wake-word badge and its tooltip text. wakeIndicator wraps the app state and a tap
 * callback in an element; its state object subscribes to the wake word's listening flag and stats
 * and rebuilds when either changes. A repeating animation drives further rebuilds for the pulse,
 * but only while listening. build() reads the current values each time, and dispose() must undo
 * the subscriptions made in initState().
 */
#include "velmara/shell/wake_indicator.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "app/screens/palette.h"
#include "app/state/app_state.h"
#include "ui/animation.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::canvas {
namespace {

using ui::El;

std::string oneDecimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// An outlined microphone: a capsule, its cradle and stand.
void paintMic(cairo_t* cr, ui::Size s, ui::Color c) {
  const double w = s.width, h = s.height;
  c.apply(cr);
  cairo_set_line_width(cr, 1.4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const double r = w * 0.2, cx = w / 2, top = h * 0.1, bottom = h * 0.58;
  cairo_new_path(cr);
  // Cairo's y axis points down, so the arc from pi to 2 pi is the upper half. The next arc joins
  // it with a line down the right side, and closing the path draws the left one. At 14 by 14, r is
  // 2.8 and the arc centres lie at y 4.2 and 5.32.
  cairo_arc(cr, cx, top + r, r, M_PI, 2 * M_PI);
  cairo_arc(cr, cx, bottom - r, r, 0, M_PI);
  cairo_close_path(cr);
  cairo_stroke(cr);
  // cairo_stroke cleared the path, so this arc starts afresh with no line from the capsule. It
  // shares the capsule's lower centre, and the stem starts at its lowest point, y 10.08 at size
  // 14.
  cairo_arc(cr, cx, bottom - r, w * 0.34, 0, M_PI);
  cairo_stroke(cr);
  cairo_move_to(cr, cx, bottom - r + w * 0.34);
  cairo_line_to(cr, cx, h * 0.92);
  cairo_move_to(cr, cx - w * 0.2, h * 0.92);
  cairo_line_to(cr, cx + w * 0.2, h * 0.92);
  cairo_stroke(cr);
}

class WakeIndicatorState;

class WakeIndicatorElement : public ui::StatefulOf<WakeIndicatorState> {
 public:
  WakeIndicatorElement(app::AppState& s, std::function<void()> tap) : state(s), onTap(std::move(tap)) {}
  app::AppState& state;
  std::function<void()> onTap;
};

class WakeIndicatorState : public ui::State {
 public:
  void initState() override {
    wake_ = element<WakeIndicatorElement>().state.wakeWord.get();
    // dispose() checks this token before touching wake_, since the wake word may be destroyed
    // before the badge.
    alive_ = wake_->aliveToken();
    pulse_ = std::make_unique<ui::AnimationController>(async::Millis(1600));
    pulseListener_ = pulse_->addListener([this] {
      if (wake_->listening.value()) setState();
    });
    pulse_->repeat(true);
    listeningListener_ = wake_->listening.addListener([this] { setState(); });
    statsListener_ = wake_->stats.addListener([this] { setState(); });
  }

  void dispose() override {
    if (!alive_.expired()) {
      wake_->listening.removeListener(listeningListener_);
      wake_->stats.removeListener(statsListener_);
    }
    pulse_->removeListener(pulseListener_);
    pulse_.reset();
  }

  El build(ui::BuildContext& ctx) override {
    if (!wake_->listening.value()) return ui::sized(0, 0);
    const app::MockPalette& palette = app::PlumoTheme::of(ctx);
    // A pulse of 0 gives 0.35 and a pulse of 0.5 gives 0.675, so the microphone stays visible at
    // its faintest.
    const double iconOpacity = 0.35 + 0.65 * pulse_->value();
    const ui::Color iconColor = palette.accentDeep;
    ui::CustomPaintProps mic;
    mic.size = {14, 14};
    // Captures the colour by value, so the painter holds no reference to the palette.
    mic.painter = [iconColor](cairo_t* cr, ui::Size s) { paintMic(cr, s, iconColor); };
    El label = ui::text(kWakeBadgeText, ui::TextStyle{.weight = 500, .size = 12, .color = palette.inkMuted});
    ui::BoxProps badge;
    badge.padding = {10, 6, 12, 6};
    badge.decoration = ui::Decoration{.color = palette.paper, .borderColor = palette.glassEdge, .borderWidth = 1,
                                      .radius = 999};
    badge.semanticRole = "button";
    badge.semanticLabel = kWakeBadgeText;
    badge.child = ui::flex({.mainSize = ui::MainSize::min,
                            .spacing = 6,
                            .children = {ui::opacity(iconOpacity, ui::customPaint(std::move(mic))), std::move(label)}});
    ui::GestureProps tap;
    tap.behavior = ui::HitBehavior::opaque;
    tap.onTap = [this](ui::Point) {
      // Looks the callback up at tap time instead of capturing it in build; an empty one makes the
      // tap do nothing.
      if (auto& f = element<WakeIndicatorElement>().onTap) f();
    };
    tap.child = ui::box(std::move(badge));
    return ui::tooltip(wakeTooltip(wake_->stats.value()), ui::gestures(std::move(tap)));
  }

 private:
  tutor::WakeWord* wake_ = nullptr;
  std::weak_ptr<void> alive_;
  std::unique_ptr<ui::AnimationController> pulse_;
  int pulseListener_ = 0, listeningListener_ = 0, statsListener_ = 0;
};

}  // namespace

std::string wakeTooltip(const tutor::WakeStats& s) {
  std::string times = s.heard == 1 ? "once" : std::to_string(s.heard) + " times";
  char minutes[32];
  std::snprintf(minutes, sizeof minutes, "%.0f", s.minutes);
  std::string out = "On this device only — nothing is recorded or sent.\nHeard " + times + " in " + minutes +
                    " min of listening.\n";
  if (s.nearMisses > 0) {
    // 3 near-misses in 90 minutes give 3 / 1.5 = 2.0 an hour. With no minutes counted the rate is
    // 0.0, which avoids dividing by zero.
    const double rate = s.minutes > 0 ? s.nearMisses / (s.minutes / 60.0) : 0.0;
    out += std::to_string(s.nearMisses) + " near-misses ruled out (" + oneDecimal(rate) + "/hour).\n";
  }
  return out + "Tap to turn it off.";
}

El wakeIndicator(app::AppState& state, std::function<void()> onTap) {
  return std::make_shared<WakeIndicatorElement>(state, std::move(onTap));
}

}  // namespace plumo::canvas
