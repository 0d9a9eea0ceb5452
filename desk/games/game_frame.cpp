/*
 * Builds the pane around a game, keeps its board square and eases a box from one look to the next.
 * The square is worked out during layout and its side is written to a shared number, so code
 * outside the layout can use it. The animated box holds a start and a target set of values, and a
 * controller running from 0 to 1 rebuilds it at a blend of the two.
 */
#include "desk/games/game_frame.h"

#include <algorithm>

#include "desk/tokens/desk_tokens.h"
#include "ui/layout.h"
#include "ui/props_element.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::desk {
namespace {

struct SquareProps {
  double maxSide = 360;
  std::shared_ptr<double> side{};
  ui::El child{};
};
class SquareNode final : public ui::Node {
 public:
  ui::Size layout(const ui::Constraints& c) override {
    const auto& p = ui::propsOf<SquareProps>(*this);
    // The tightest limit wins: with maxSide 360 in a space 500 wide and 300 high the side is 300.
    // maxSide also keeps the result finite where the space is unbounded.
    double side = std::max(0.0, std::min({p.maxSide, c.maxWidth, c.maxHeight}));
    // Written before the child is laid out, so a child that reads the shared side during its own
    // layout sees the new value.
    if (p.side) *p.side = side;
    if (!children.empty()) layoutChild(*children[0], ui::Constraints::tight({side, side}));
    return c.constrain({side, side});
  }
};

class AnimatedFillState;
class AnimatedFillElement : public ui::StatefulOf<AnimatedFillState> {
 public:
  explicit AnimatedFillElement(AnimatedFillProps p) : props(std::move(p)) {}
  AnimatedFillProps props;
};

struct FillValues {
  ui::Color color, border;
  double width, height;
};
FillValues valuesOf(const AnimatedFillProps& p) { return {p.color, p.borderColor, p.width, p.height}; }
// NaN stands for a size that is not fixed and cannot be blended, so a change from or to it takes
// effect at once. Otherwise 40 to 80 at t = 0.25 gives 50.
double lerpSize(double a, double b, double t) { return std::isnan(a) || std::isnan(b) ? b : ui::lerp(a, b, t); }

class AnimatedFillState : public ui::State {
 public:
  void initState() override {
    const auto& p = element<AnimatedFillElement>().props;
    from_ = to_ = valuesOf(p);
    controller_ = std::make_unique<ui::AnimationController>(p.duration, root().scheduler());
    // Starting at the end value shows the first look without any animation. The listener is added
    // afterwards, so this call cannot reach setState.
    controller_->setValue(1);
    controller_->addListener([this] { setState(); });
  }
  void didUpdate(const ui::Element&) override {
    const auto& p = element<AnimatedFillElement>().props;
    FillValues next = valuesOf(p);
    // The comparison is with the target, not with the values on screen, so a rebuild with the same
    // target lets a running animation carry on undisturbed.
    if (next.color == to_.color && next.border == to_.border && sameSize(next.width, to_.width) &&
        sameSize(next.height, to_.height)) {
      return;
    }
    // current() has to be read before to_ and the controller change, or the box would jump. If a
    // width going from 0 to 100 has reached 50 when the target becomes 20, the new run goes from
    // 50 to 20.
    from_ = current();
    to_ = next;
    controller_->setValue(0);
    controller_->animateTo(1, p.duration);
  }
  // A stopped controller sends no more ticks, so the listener does not call setState on a disposed
  // state.
  void dispose() override { controller_->stop(); }

  ui::El build(ui::BuildContext&) override {
    const auto& p = element<AnimatedFillElement>().props;
    FillValues v = current();
    // Only the size and the two colours are blended. Padding, radius, shadow, semantics and child
    // come straight from the props and change at once.
    return ui::box({.width = v.width,
                    .height = v.height,
                    .padding = p.padding,
                    .decoration = {.color = v.color,
                                   .borderColor = v.border,
                                   .borderWidth = p.borderWidth,
                                   .radius = p.radius,
                                   .shadow = p.shadow},
                    .semanticRole = p.semanticRole,
                    .semanticLabel = p.semanticLabel,
                    .child = p.child});
  }

 private:
  // NaN never equals itself, so without the first test each rebuild of a box with no fixed size
  // would restart its animation.
  static bool sameSize(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
  FillValues current() const {
    double t = element<AnimatedFillElement>().props.curve(controller_->value());
    return {ui::lerp(from_.color, to_.color, t), ui::lerp(from_.border, to_.border, t),
            lerpSize(from_.width, to_.width, t), lerpSize(from_.height, to_.height, t)};
  }

  FillValues from_{}, to_{};
  std::unique_ptr<ui::AnimationController> controller_;
};

}  // namespace

ui::El gameFrame(const app::MockPalette& palette, const std::string& eyebrowText, const std::string& title,
                 ui::El status, ui::El board, ui::El footer) {
  // The board is the one flexible child, so it gets the height that the texts, status and footer
  // leave over, and a squareBoard shrinks to fit a low window.
  ui::El body = ui::flex({.axis = ui::Axis::vertical,
                          .crossAlign = ui::CrossAlign::start,
                          .mainSize = ui::MainSize::min,
                          .children = {eyebrow(eyebrowText, palette), ui::sized(0, 8),
                                       ui::text(title, styled(displayStyle(), palette.ink, 22)), ui::sized(0, 6),
                                       std::move(status), ui::sized(0, 20), ui::flexible(1, std::move(board), false),
                                       ui::sized(0, 20), std::move(footer)}});
  ui::El pane = glassPane({.palette = &palette, .child = std::move(body), .radius = 16, .insets = {28, 24, 28, 24}});
  // The added 80 is the box's own left and right padding of 40 each, which leaves up to 460 for
  // the pane.
  return ui::center(ui::box({.maxWidth = 460 + 80, .padding = {40, 28, 40, 28}, .child = std::move(pane)}));
}

ui::El squareBoard(ui::El child, std::shared_ptr<double> side, double maxSide) {
  return ui::makeElement<SquareProps, SquareNode>({.maxSide = maxSide, .side = std::move(side), .child = std::move(child)});
}

ui::El animatedFill(AnimatedFillProps p) { return std::make_shared<AnimatedFillElement>(std::move(p)); }

}  // namespace plumo::desk
