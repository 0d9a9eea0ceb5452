/*
 * Shows a box whose fill, border colour and border width slide to new values while its other
 * properties change at once. The element carries the wanted box and a duration; its state keeps a
 * start look and a controller that runs from 0 to 1. An update with a different look moves the
 * start and reruns the controller, whose listener asks for rebuilds that blend start and target.
 */
#include "desk/tokens/animated_box.h"

#include <memory>

#include "ui/animation.h"
#include "ui/element.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

struct Look {
  ui::Color fill, border;
  double width = 0;
  bool operator==(const Look&) const = default;
};

Look lookOf(const ui::Decoration& d) { return {d.color, d.borderColor, d.borderWidth}; }

Look lerp(const Look& a, const Look& b, double t) {
  return {ui::lerp(a.fill, b.fill, t), ui::lerp(a.border, b.border, t), ui::lerp(a.width, b.width, t)};
}

class AnimatedBox : public ui::StatefulElement {
 public:
  AnimatedBox(ui::BoxProps p, async::Millis d) : props(std::move(p)), duration(d) {}
  std::unique_ptr<ui::State> createState() const override;
  ui::BoxProps props;
  async::Millis duration;
};

class AnimatedBoxState : public ui::State {
 public:
  const AnimatedBox& el() const { return element<AnimatedBox>(); }
  void initState() override {
    anim_ = std::make_unique<ui::AnimationController>(el().duration, root().scheduler());
    // Set to 1 before the listener is added, so the first build shows the target look and setup
    // asks for no rebuild.
    anim_->setValue(1);
    from_ = lookOf(el().props.decoration);
    anim_->addListener([this] { if (mounted()) setState(); });
  }
  void didUpdate(const ui::Element& old) override {
    Look was = lookOf(static_cast<const AnimatedBox&>(old).props.decoration);
    if (was == lookOf(el().props.decoration)) return;
    // A change during a run starts from where the run is now.
    from_ = lerp(from_, was, anim_->value());
    // The reset must follow the blend above, which reads this value: a border going from 1 to 3
    // and interrupted at 0.5 restarts from 2.
    anim_->setValue(0);
    anim_->forward();
  }
  ui::El build(ui::BuildContext&) override {
    ui::BoxProps p = el().props;
    Look now = lerp(from_, lookOf(p.decoration), anim_->value());
    p.decoration.color = now.fill;
    p.decoration.borderColor = now.border;
    p.decoration.borderWidth = now.width;
    return ui::box(std::move(p));
  }

 private:
  std::unique_ptr<ui::AnimationController> anim_;
  Look from_;
};

std::unique_ptr<ui::State> AnimatedBox::createState() const { return std::make_unique<AnimatedBoxState>(); }

}  // namespace

ui::El animatedBox(ui::BoxProps p, async::Millis duration) { return std::make_shared<AnimatedBox>(std::move(p), duration); }

}  // namespace plumo::desk
