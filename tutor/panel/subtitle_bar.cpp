/*
 * Shows one caption line that fades in, scrolls sideways by as much as it overflows, and fades
 * out. Two animation controllers drive it: each tick of either calls setState, and build turns
 * their values into opacity and a left offset. didUpdate compares old and new props to decide when
 * to start or stop them. The same text properties serve measuring and drawing, so the scroll
 * distance matches the line on screen.
 */
#include "tutor/panel/subtitle_bar.h"

#include <algorithm>
#include <memory>

#include "app/screens/palette.h"
#include "tutor/panel/panel_look.h"
#include "ui/animation.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::tutor {
namespace {

ui::TextStyle barStyle(ui::Color ink) { return panelStyle(14.5, 500, ink, 1.25, 0.1); }

// Wrapping and the ellipsis are both off: either would hide the end of a long line that the scroll
// is meant to reveal.
ui::TextProps lineProps(const std::string& text, ui::Color ink) {
  ui::TextProps p;
  p.text = text;
  p.style = barStyle(ink);
  p.softWrap = false;
  p.ellipsis = false;
  p.maxLines = 1;
  return p;
}

class SubtitleBarState;

class SubtitleBarElement : public ui::StatefulOf<SubtitleBarState> {
 public:
  explicit SubtitleBarElement(SubtitleBarProps p) : props(std::move(p)) {}
  SubtitleBarProps props;
};

class SubtitleBarState : public ui::State {
 public:
  void initState() override {
    async::Scheduler& s = root().scheduler();
    fade_ = std::make_unique<ui::AnimationController>(kSubtitleFade, s);
    scroll_ = std::make_unique<ui::AnimationController>(props().duration, s);
    fadeListener_ = fade_->addListener([this] { setState(); });
    scrollListener_ = scroll_->addListener([this] { setState(); });
    if (props().visible) startShow();
  }

  void didUpdate(const ui::Element& oldElement) override {
    const SubtitleBarProps& old = static_cast<const SubtitleBarElement&>(oldElement).props;
    const SubtitleBarProps& now = props();
    // A new text restarts the scroll even while the bar is visible. A new duration alone does not;
    // it is picked up at the next start.
    if (now.visible && (!old.visible || now.text != old.text)) {
      startShow();
    } else if (old.visible && !now.visible) {
      fade_->reverse();
      // The scroll halts where it is, so the words stay still while they fade.
      scroll_->stop();
    }
  }

  void dispose() override {
    // Listeners go before their controllers are destroyed, so no tick can call setState on a
    // disposed state.
    fade_->removeListener(fadeListener_);
    scroll_->removeListener(scrollListener_);
    fade_.reset();
    scroll_.reset();
  }

  ui::El build(ui::BuildContext& ctx) override {
    const SubtitleBarProps& p = props();
    if (p.text.empty()) return ui::sized(0, 0);
    const app::MockPalette& palette = app::PlumoTheme::of(ctx);
    const double pill = subtitlePillWidth(p.maxWidth, root().viewSize().width);
    if (p.text != measured_) {
      measured_ = p.text;
      textWidth_ = subtitleTextWidth(p.text);
    }
    // A 500 px line in a 300 px pill overflows the 264 px inside by 236. Halfway through, the
    // shift is 118 and the line's left edge sits at 18 - 118 = -100.
    const double shift = subtitleOverflow(textWidth_, pill) * scroll_->value();

    ui::El line = ui::richText(lineProps(p.text, palette.ink));
    ui::El moving = ui::stack({ui::positioned({.left = kSubtitleInnerMargin - shift, .top = 10, .child = line})});
    ui::BoxProps box;
    box.width = pill;
    box.height = kSubtitlePillHeight;
    box.decoration = ui::Decoration{.color = subtitlePillFill(palette),
                                    .borderColor = palette.glassEdge,
                                    .borderWidth = 1,
                                    .radius = 20,
                                    .shadow = kSoftShadow};
    box.semanticRole = "subtitle bar";
    box.semanticLabel = p.text;
    box.child = ui::clipRounded(20, std::move(moving));
    return ui::opacity(fade_->curved(ui::curves::easeInOut), ui::box(std::move(box)));
  }

 private:
  const SubtitleBarProps& props() const { return element<SubtitleBarElement>().props; }

  void startShow() {
    fade_->forward();
    // Back to the start first, or a new line would begin where the last one had scrolled to.
    scroll_->setValue(0);
    // At least one millisecond, so that a zero or negative duration still gives the animation a
    // valid length.
    scroll_->animateTo(1, std::max(props().duration, async::Millis(1)));
  }

  std::unique_ptr<ui::AnimationController> fade_, scroll_;
  // The line's one-line width, measured once per line rather than at every scroll frame.
  std::string measured_;
  double textWidth_ = 0;
  int fadeListener_ = 0, scrollListener_ = 0;
};

}  // namespace

double subtitlePillWidth(double maxWidth, double screenWidth) {
  return std::max(140.0, std::min(maxWidth, 0.85 * screenWidth));
}

double subtitleTextWidth(const std::string& text) {
  // Unlimited width gives the line's natural length; the colour is arbitrary, as it does not
  // affect the measurement.
  return ui::TextLayout(lineProps(text, 0xFF000000), ui::kInfinity).size().width;
}

double subtitleOverflow(double textWidth, double pillWidth) {
  return std::max(0.0, textWidth - (pillWidth - 2 * kSubtitleInnerMargin));
}

ui::El subtitleBar(SubtitleBarProps p) { return std::make_shared<SubtitleBarElement>(std::move(p)); }

}  // namespace plumo::tutor
