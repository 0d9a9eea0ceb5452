/*
 * Rebuilds a plain box on each animation tick with a look blended between `from_` and the current
 * element's decoration. The controller's value is the blend position: 1 at rest, and sent from 0
 * to 1 when an update brings a different look.
 */
#include "ui/animated_box.h"

#include <memory>

#include "ui/animation.h"
#include "ui/root.h"

namespace plumo::ui {
namespace {

// What moves: the fill, the border colour and the border width.
struct Look {
  Color fill, border;
  double width = 0;
  bool operator==(const Look&) const = default;
};

Look lookOf(const Decoration& d) { return {d.color, d.borderColor, d.borderWidth}; }

Look lerp(const Look& a, const Look& b, double t) {
  // The ui:: prefix is needed because the Look overload hides the others here, and plain doubles
  // get no argument-dependent lookup.
  return {ui::lerp(a.fill, b.fill, t), ui::lerp(a.border, b.border, t), ui::lerp(a.width, b.width, t)};
}

class AnimatedBoxState;
class AnimatedBoxElement : public StatefulOf<AnimatedBoxState> {
 public:
  AnimatedBoxElement(BoxProps p, async::Millis d) : props(std::move(p)), duration(d) {}
  BoxProps props;
  async::Millis duration;
};

class AnimatedBoxState : public State {
 public:
  const AnimatedBoxElement& el() const { return element<AnimatedBoxElement>(); }
  void initState() override {
    anim_ = std::make_unique<AnimationController>(el().duration, root().scheduler());
    // Set before the listener is attached, so this jump requests no rebuild.
    anim_->setValue(1);
    from_ = lookOf(el().props.decoration);
    anim_->addListener([this] {
      if (mounted()) setState();
    });
  }
  void didUpdate(const Element& old) override {
    Look was = lookOf(static_cast<const AnimatedBoxElement&>(old).props.decoration);
    // Updates that change only other props, such as the child, neither start a run nor disturb
    // one.
    if (was == lookOf(el().props.decoration)) return;
    // A change during a run starts from the look on screen, not from the old target.
    from_ = lerp(from_, was, anim_->value());
    // Must follow the blend above, which reads the old value. forward() scales its time by the
    // distance left, so from 1 it would end at once.
    anim_->setValue(0);
    anim_->forward();
  }
  void dispose() override { anim_->stop(); }
  El build(BuildContext&) override {
    BoxProps p = el().props;
    Look now = lerp(from_, lookOf(p.decoration), anim_->value());
    p.decoration.color = now.fill;
    p.decoration.borderColor = now.border;
    p.decoration.borderWidth = now.width;
    return box(std::move(p));
  }

 private:
  std::unique_ptr<AnimationController> anim_;
  Look from_;
};

}  // namespace

El animatedBox(BoxProps p, async::Millis duration) { return std::make_shared<AnimatedBoxElement>(std::move(p), duration); }

}  // namespace plumo::ui
