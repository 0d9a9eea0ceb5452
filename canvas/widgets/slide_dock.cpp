// The slide-away dock under the chrome.
#include "canvas/widgets/canvas_chrome.h"

#include "canvas/widgets/chrome_parts.h"

namespace plumo::canvas {

using namespace chrome_parts;

namespace {

// Shows the top `fraction` of its child's height; reports the child's full height, which is
// how far a full slide travels.
struct RevealCutProps {
  double fraction = 1;
  std::function<void(double)> onChildHeight;
  El child;
};
class RevealCutNode final : public ui::Node {
 public:
  ui::Bounds measurePaintExtent() const override { return childrenExtent(); }
  ui::Size layout(const ui::Constraints& c) override {
    const auto& p = ui::propsOf<RevealCutProps>(*this);
    if (children.empty()) return c.constrain({0, 0});
    ui::Size full = layoutChild(*children[0], c.loosened());
    children[0]->offset = {};
    if (p.onChildHeight) p.onChildHeight(full.height);
    return c.constrain({full.width, full.height * std::clamp(p.fraction, 0.0, 1.0)});
  }
};
El revealCut(RevealCutProps p) { return ui::makeElement<RevealCutProps, RevealCutNode>(std::move(p)); }

class DockState;
class DockElement : public ui::StatefulOf<DockState> {
 public:
  explicit DockElement(SlideAwayDockInputs in) : inputs(std::move(in)) {}
  SlideAwayDockInputs inputs;
};

class DockState : public ui::State {
 public:
  void initState() override {
    ctrl_ = std::make_unique<ui::AnimationController>(async::Millis(static_cast<int>(SlideAwayReveal::kFullSlideMs)),
                                                      root().scheduler());
    ctrl_->setValue(1);
    ctrl_->addListener([this] { setState(); });
  }
  void dispose() override {
    if (ctrl_) ctrl_->stop();
    ctrl_.reset();
  }

  El build(ui::BuildContext&) override {
    const SlideAwayDockInputs& in = element<DockElement>().inputs;
    if (!in.small) return in.child;
    // Small touch screens only: a handle above the toolkit slides it away and back.
    const double value = ctrl_->value();
    ui::GestureProps g;
    g.behavior = ui::HitBehavior::opaque;
    g.onTap = [this](ui::Point) { slideTo(synced().toggleTarget()); };
    g.onPanUpdate = [this](const ui::PanUpdate& u) {
      SlideAwayReveal& r = synced();
      r.drag(u.delta.y);
      ctrl_->setValue(r.value());  // a drag follows the finger, no animation
    };
    g.onPanEnd = [this](ui::Point v) { slideTo(synced().settleTarget(v.y)); };
    g.child = ui::mouseRegion({.cursor = "pointer",
                               .child = ui::box({.width = 64, .height = 22,
                                                 .semanticRole = "button",
                                                 .semanticLabel = value >= 0.5 ? "Hide the tools" : "Show the tools",
                                                 .child = ui::center(ui::box(
                                                     {.width = 34, .height = 5,
                                                      .decoration = {.color = ui::Color(kMuted).withOpacity(0.55),
                                                                     .radius = 2.5}}))})});
    El cut = revealCut({.fraction = value,
                        .onChildHeight = [this](double h) { reveal_.setTravel(h); },
                        .child = in.child});
    return ui::column({ui::gestures(std::move(g)), ui::layer({.clip = ui::Clip::rect, .child = std::move(cut)})}, 0,
                      ui::MainAlign::start, ui::CrossAlign::end);
  }

 private:
  // The reveal's rules read the animation's present value.
  SlideAwayReveal& synced() {
    reveal_.set(ctrl_->value());
    return reveal_;
  }
  // Linear, 220 ms for a full slide, less for what is left to go.
  void slideTo(double target) {
    synced();
    ctrl_->animateTo(target, async::Millis(static_cast<int>(std::lround(reveal_.slideMs(target)))));
  }

  SlideAwayReveal reveal_;
  std::unique_ptr<ui::AnimationController> ctrl_;
};

}  // namespace

El slideAwayDock(SlideAwayDockInputs in) { return std::make_shared<DockElement>(std::move(in)); }

}  // namespace plumo::canvas
