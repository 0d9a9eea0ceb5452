/*
 * Draws a two-segment pill whose accent fill slides between the segments. A tap only reports the
 * wanted mode through onChanged; the fill moves once the owner passes new props with that mode,
 * which starts the animation, and each animation step rebuilds the pill.
 */
#include "app/screens/mode_switch.h"

#include <memory>

#include "ui/animation.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::app {
namespace {

using namespace plumo::ui;

constexpr Color kOnAccent = 0xFF3A2708;
constexpr async::Millis kFillDuration{120};

class ModeSwitchState;

class ModeSwitch : public StatefulOf<ModeSwitchState> {
 public:
  explicit ModeSwitch(ModeSwitchProps p) : props(std::move(p)) {}
  ModeSwitchProps props;
};

double positionOf(AppMode m) { return m == AppMode::chat ? 1 : 0; }

// The fill runs from 0 (on "App") to 1 (on "Chat").
class ModeSwitchState : public State {
 public:
  void initState() override {
    fill_ = std::make_unique<AnimationController>(kFillDuration, root().scheduler());
    // Starts at the current mode's end, so the first build shows no slide. It is set before the
    // listener is added, so it triggers no rebuild.
    fill_->setValue(positionOf(props().mode));
    fill_->addListener([this] { setState(); });
  }
  void didUpdate(const Element& old) override {
    // Comparing modes keeps a rebuild for another reason, such as a new palette, from starting the
    // animation.
    if (static_cast<const ModeSwitch&>(old).props.mode != props().mode) fill_->animateTo(positionOf(props().mode));
  }
  void dispose() override { fill_.reset(); }

  El build(BuildContext&) override {
    const ModeSwitchProps& p = props();
    // The two shares add up to 1: at t = 0.25 "App" is filled to 0.75 and "Chat" to 0.25.
    double t = fill_->value();
    return box({.padding = Insets::all(3),
                .decoration = {.borderColor = p.palette.ink.withOpacity(0.14), .borderWidth = 1, .radius = 999},
                .child = flex(FlexProps{.mainSize = MainSize::min,
                                        .children = {segment("App", AppMode::app, 1 - t), segment("Chat", AppMode::chat, t)}})});
  }

 private:
  const ModeSwitchProps& props() const { return element<ModeSwitch>().props; }

  // `filled` is how much of the accent lies on this segment (0..1).
  El segment(const char* label, AppMode mode, double filled) {
    const ModeSwitchProps& p = props();
    // Follows the mode in the props, not the fill, so role and tap handling switch at once while
    // the colours still blend.
    bool current = p.mode == mode;
    Color accent = p.palette.accent;
    BoxProps b;
    b.padding = Insets::symmetric(14, 6);
    b.decoration = {.color = accent.withOpacity(accent.a() * filled), .radius = 999};
    b.semanticRole = current ? "button selected" : "button";
    b.semanticLabel = label;
    b.semanticStates = kSemanticCheckable;  // one of two: a reader hears both as toggles, the current one on
    b.child = text(label, {.weight = 600, .size = 13, .color = lerp(p.palette.ink, kOnAccent, filled)});
    // Copied into the tap handler, which then does not depend on the props of this build staying
    // alive.
    auto onChanged = p.onChanged;
    return mouseRegion({.cursor = "pointer",
                        .child = gestures({.behavior = HitBehavior::opaque,
                                           .onTap = [current, mode, onChanged](Point) {
                                             if (!current && onChanged) onChanged(mode);
                                           },
                                           .child = box(std::move(b))})});
  }

  std::unique_ptr<AnimationController> fill_;
};

}  // namespace

El modeSwitch(ModeSwitchProps p) { return std::make_shared<ModeSwitch>(std::move(p)); }

}  // namespace plumo::app
