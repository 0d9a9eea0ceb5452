/*
 * Keeps a list of entries, one per child on screen, each with its own controller running towards 1
 * to enter or 0 to leave. A new key marks the current entry as leaving and appends another; build
 * turns each controller's value into a horizontal offset. Offsets need the switcher's width, which
 * the probe node writes during layout into a double shared with the state. An entry that has
 * finished leaving is erased in a posted task.
 */
#include "ui/animated_switcher.h"

#include <memory>
#include <string>
#include <vector>

#include "ui/paint.h"
#include "ui/props_element.h"
#include "ui/root.h"

namespace plumo::ui {
namespace {

// Records the width it was laid out at, for the next build's offsets.
struct WidthProbeProps {
  // Shared with the state, so a build reads the width of the latest layout; it is 0 before the
  // first.
  std::shared_ptr<double> width{};
  El child{};
};
class WidthProbeNode final : public Node {
 public:
  Size layout(const Constraints& c) override {
    Size s = Node::layout(c);
    *propsOf<WidthProbeProps>(*this).width = s.width;
    return s;
  }
};

class AnimatedSwitcherState;
class AnimatedSwitcherElement : public StatefulOf<AnimatedSwitcherState> {
 public:
  explicit AnimatedSwitcherElement(AnimatedSwitcherProps p) : props(std::move(p)) {}
  AnimatedSwitcherProps props;
};

class AnimatedSwitcherState : public State {
 public:
  void initState() override {
    const auto& p = props();
    if (p.child) add(p.child, false);
  }

  void didUpdate(const Element&) override {
    const auto& p = props();
    if (!p.child) return;
    // The same key on the newest entry swaps in the new child and leaves its controller alone, so
    // a running slide goes on.
    if (!entries_.empty() && entries_.back()->key == p.child->key && !entries_.back()->leaving) {
      entries_.back()->child = p.child;
      return;
    }
    for (auto& e : entries_) {
      if (e->leaving) continue;
      // Set before animateTo, because a zero duration reports dismissed inside that call and the
      // status handler checks this flag.
      e->leaving = true;
      // The explicit duration gives the exit its full time even if the child had only partly
      // entered.
      e->controller->animateTo(0, p.duration);
    }
    add(p.child, true);
  }

  void dispose() override {
    for (auto& e : entries_) e->controller->stop();
  }

  El build(BuildContext&) override {
    const auto& p = props();
    std::vector<El> layers;
    for (const auto& e : entries_) {
      const bool current = !e->leaving;
      double from = p.slideFrom ? p.slideFrom(current) : (current ? 1.0 : -1.0);
      double t = current ? p.switchInCurve(e->controller->value()) : p.switchOutCurve(e->controller->value());
      // With a width of 400, linear curves and the default offsets, a quarter of the way through
      // the new child is at 1 * 0.75 * 400 = 300 and the old one at -1 * 0.25 * 400 = -100, so
      // full-width children move edge to edge.
      double dx = from * (1 - t) * *width_;
      // The serial keeps a node when a key comes back while its old self still leaves.
      layers.push_back(keyed(std::to_string(e->serial), transform(Matrix::translation(dx, 0), e->child)));
    }
    El stacked = stack(StackProps{.alignment = p.alignment, .children = std::move(layers)});
    return layer({.clip = Clip::rect,
                  .child = makeElement<WidthProbeProps, WidthProbeNode>({.width = width_, .child = std::move(stacked)})});
  }

 private:
  struct Entry {
    std::string key;
    El child;
    std::unique_ptr<AnimationController> controller;
    bool leaving = false;
    int serial = 0;
  };

  const AnimatedSwitcherProps& props() const { return element<AnimatedSwitcherElement>().props; }

  void add(El child, bool animate) {
    auto e = std::make_unique<Entry>();
    e->key = child->key;
    e->child = std::move(child);
    e->serial = ++serial_;
    e->controller = std::make_unique<AnimationController>(props().duration, root().scheduler());
    // Stays valid when the vector grows, since only the owning pointers move and not the entries.
    Entry* raw = e.get();
    e->controller->addListener([this] { setState(); });
    e->controller->onStatus = [this, raw](AnimationStatus s) {
      if (s != AnimationStatus::dismissed || !raw->leaving) return;
      // Dropped after the frame: the controller is still calling out.
      root().scheduler().post([this, raw, alive = std::weak_ptr<void>(liveness())] {
        // The state may be gone by the time the posted task runs, so `this` is used only after
        // this check.
        if (alive.expired()) return;
        setState([this, raw] { std::erase_if(entries_, [raw](const auto& x) { return x.get() == raw; }); });
      });
    };
    if (animate) {
      e->controller->forward();
    } else {
      e->controller->setValue(1);
    }
    entries_.push_back(std::move(e));
  }

  std::vector<std::unique_ptr<Entry>> entries_;
  std::shared_ptr<double> width_ = std::make_shared<double>(0);
  int serial_ = 0;
};

}  // namespace

El animatedSwitcher(AnimatedSwitcherProps p) { return std::make_shared<AnimatedSwitcherElement>(std::move(p)); }

}  // namespace plumo::ui
