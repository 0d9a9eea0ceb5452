#include "ui/animated_box.h"

#include <memory>

#include "ui/animation.h"
#include "ui/root.h"

namespace plumo::ui {
namespace {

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
    anim_->setValue(1);
    fromFill_ = el().props.decoration.color, fromBorder_ = el().props.decoration.borderColor;
    anim_->addListener([this] { if (mounted()) setState(); });
  }
  void didUpdate(const Element& old) override {
    const Decoration& was = static_cast<const AnimatedBoxElement&>(old).props.decoration;
    const Decoration& now = el().props.decoration;
    if (was.color == now.color && was.borderColor == now.borderColor) return;
    // A change during a run starts from the colour on screen, not from the old target.
    double t = anim_->value();
    fromFill_ = lerp(fromFill_, was.color, t);
    fromBorder_ = lerp(fromBorder_, was.borderColor, t);
    anim_->setValue(0);
    anim_->forward();
  }
  void dispose() override { anim_->stop(); }
  El build(BuildContext&) override {
    double t = anim_->value();
    BoxProps p = el().props;
    p.decoration.color = lerp(fromFill_, p.decoration.color, t);
    p.decoration.borderColor = lerp(fromBorder_, p.decoration.borderColor, t);
    return box(std::move(p));
  }

 private:
  std::unique_ptr<AnimationController> anim_;
  Color fromFill_, fromBorder_;
};

}  // namespace

El animatedBox(BoxProps p, async::Millis duration) { return std::make_shared<AnimatedBoxElement>(std::move(p), duration); }

}  // namespace plumo::ui
