#include "desk/content/marked_block.h"

#include <memory>

#include "ui/animation.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"

namespace plumo::desk {

using ui::El;

namespace {

struct Look {
  ui::Color tint, bar;
  bool operator==(const Look&) const = default;
};

class MarkedBlockState;
class MarkedBlock : public ui::StatefulOf<MarkedBlockState> {
 public:
  explicit MarkedBlock(MarkedBlockProps p) : props(std::move(p)) {}
  MarkedBlockProps props;
  Look look() const { return {props.tint, props.bar}; }
};

class MarkedBlockState : public ui::State {
 public:
  void didUpdate(const ui::Element& old) override {
    const auto& was = static_cast<const MarkedBlock&>(old);
    if (was.look() == element<MarkedBlock>().look()) return;
    // A change during a run starts from the colours on screen.
    from_ = shown(was.look());
    // Made on the first change only: a lesson has hundreds of blocks that never change marks.
    if (!change_) {
      change_ = std::make_unique<ui::AnimationController>(kMarkChange, root().scheduler());
      change_->addListener([this] {
        if (mounted()) setState();
      });
    }
    change_->setValue(0);
    change_->animateTo(1, kMarkChange, ui::curves::easeOut);
  }
  void dispose() override {
    if (change_) change_->stop();
  }
  El build(ui::BuildContext&) override {
    const MarkedBlockProps& p = element<MarkedBlock>().props;
    const Look now = shown({p.tint, p.bar});
    ui::Painter bar;
    if (!now.bar.transparent())
      bar = [c = now.bar, inside = p.gapInside](cairo_t* cr, ui::Size s) {
        c.apply(cr);
        cairo_rectangle(cr, 0, 0, 3, s.height - inside);
        cairo_fill(cr);
      };
    // One box holds the gap (as its margin), the tint and the bar's room; the bar is painted over it.
    return ui::customPaint({.foreground = std::move(bar),
                            .child = ui::box({.margin = {0, 0, 0, p.gapInside},
                                              .padding = {9, 0, 0, 0},
                                              .decoration = {.color = now.tint},
                                              .child = p.child})});
  }

 private:
  Look shown(const Look& target) const {
    const double t = change_ ? change_->value() : 1;
    if (t >= 1) return target;
    return {ui::lerp(from_.tint, target.tint, t), ui::lerp(from_.bar, target.bar, t)};
  }

  Look from_{};
  std::unique_ptr<ui::AnimationController> change_;
};

}  // namespace

El markedBlock(MarkedBlockProps p) { return std::make_shared<MarkedBlock>(std::move(p)); }

}  // namespace plumo::desk
