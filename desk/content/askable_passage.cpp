/*
 * Stacks an ask row over the lower edge of a child element and keeps a small hover state for it.
 * Pointer enter and exit both go through `hover()`, which sets a flag and starts a fade. The
 * fade's listener asks for a rebuild, and `build()` reads the flag and the fade's value to decide
 * whether the row is laid on and whether it takes the pointer. A tap on the button runs the
 * caller's callback.
 */
#include "desk/content/askable_passage.h"

#include <cmath>
#include <memory>

#include "desk/tokens/desk_icons.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/animation.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/tooltip.h"

namespace plumo::desk {

using ui::El;

namespace {

constexpr const char* kAskLabel = "Ask about this";

// `top` painted over the opaque `below`.
ui::Color over(ui::Color top, ui::Color below) {
  const double a = top.a();
  // Channels are fractions from 0 to 1, weighted by the top colour's alpha and scaled to a byte.
  // With a = 0.5, a top of 1 over a below of 0 gives 127.5, rounded to 128.
  auto mix = [a](double t, double b) { return static_cast<uint32_t>(std::lround((t * a + b * (1 - a)) * 255)); };
  return ui::Color(0xFF000000u | mix(top.r(), below.r()) << 16 | mix(top.g(), below.g()) << 8 | mix(top.b(), below.b()));
}

// The small round button: the forum icon on glass over paper, its label as tooltip.
El passageAction(const app::MockPalette& pal, std::function<void()> onTap) {
  El circle = ui::box({.width = kPassageRowHeight,
                       .height = kPassageRowHeight,
                       .decoration = {.color = over(pal.glass, pal.paper),
                                      .borderColor = pal.accentDeep.withOpacity(0.45),
                                      .borderWidth = 1,
                                      .circle = true},
                       .alignment = ui::Alignment::center(),
                       .semanticRole = "button",
                       .semanticLabel = kAskLabel,
                       .child = deskIcon(DeskIcon::chat, 12, pal.accentDeep)});
  return ui::tooltip(kAskLabel, tapTarget(std::move(circle), std::move(onTap)));
}

// The row: a hairline across, 8 of room, the button.
El passageActions(const app::MockPalette& pal, std::function<void()> onAsk) {
  return ui::row({ui::expanded(ui::box({.height = 1, .decoration = {.color = pal.accentDeep.withOpacity(0.45)}})),
                  ui::sized(8, 0), passageAction(pal, std::move(onAsk))},
                 0, ui::MainAlign::start, ui::CrossAlign::center);
}

class AskablePassageState;
class AskablePassage : public ui::StatefulOf<AskablePassageState> {
 public:
  explicit AskablePassage(AskablePassageProps p) : props(std::move(p)) {}
  AskablePassageProps props;
};

class AskablePassageState : public ui::State {
 public:
  void dispose() override {
    // The fade's listener captures `this`, so the fade is stopped when the state goes away.
    if (fade_) fade_->stop();
  }
  El build(ui::BuildContext&) override {
    const AskablePassageProps& p = element<AskablePassage>().props;
    const double shown = fade_ ? fade_->value() : 0;
    // The child stays the stack's first child, so hovering never rebuilds the block itself.
    std::vector<El> layers{p.child};
    // Two conditions, because each covers one end of the fade: on entry the value is still 0 while
    // the flag is set, and on exit the flag is cleared while the value is still above 0.
    if (hovering_ || shown > 0) {
      // Copied, so the tap closure does not refer to the props of an element that a later rebuild
      // may replace.
      auto ask = p.onAsk;
      El row = ui::opacity(shown, passageActions(*p.palette, [ask] {
                             if (ask) ask();
                           }));
      if (!hovering_) row = ui::ignorePointer(std::move(row));
      layers.push_back(ui::positioned({.left = 0, .right = 0, .bottom = 0, .height = kPassageRowHeight, .child = std::move(row)}));
    }
    return ui::mouseRegion({.onEnter = [this] { hover(true); },
                            .onExit = [this] { hover(false); },
                            .child = ui::stack(ui::StackProps{.children = std::move(layers)})});
  }

 private:
  void hover(bool on) {
    // A repeated enter or exit changes nothing and does not start the fade again.
    if (!mounted() || on == hovering_) return;
    // Made on the first hover only: most passages of a lesson are never pointed at.
    if (!fade_) {
      fade_ = std::make_unique<ui::AnimationController>(kPassageFade, root().scheduler());
      fade_->addListener([this] {
        if (mounted()) setState();
      });
    }
    hovering_ = on;
    fade_->animateTo(on ? 1 : 0, kPassageFade);
    // Rebuilds at once rather than on the fade's next step, so on exit the fading row stops taking
    // the pointer straight away.
    setState();
  }

  bool hovering_ = false;
  std::unique_ptr<ui::AnimationController> fade_;
};

}  // namespace

El askablePassage(AskablePassageProps p) { return std::make_shared<AskablePassage>(std::move(p)); }

}  // namespace plumo::desk
