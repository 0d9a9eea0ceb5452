/*
 * Shows a message in the overlay after the pointer has rested on a child for a delay, and hides it
 * on leaving or disposal. The state owns the timer and the shown overlay's id, while a label node
 * around the child lends the message to unnamed tappable semantics.
 */
#include "ui/tooltip.h"

#include <memory>

#include "ui/input.h"
#include "ui/overlay.h"
#include "ui/props_element.h"
#include "ui/root.h"

namespace plumo::ui {
namespace {

// Names what its child offers to tap when the child gives no name of its own.
struct TooltipLabelProps {
  std::string message;
  El child;
};
class TooltipLabelNode final : public Node {
 public:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
  void semantics(std::vector<SemanticNode>& out, Point origin) override {
    // Remembers where the child's nodes begin, so entries that others added earlier keep their
    // labels.
    size_t at = out.size();
    Node::semantics(out, origin);
    for (size_t i = at; i < out.size(); ++i)
      if ((out[i].actions & kSemanticActivate) && out[i].label.empty()) out[i].label = propsOf<TooltipLabelProps>(*this).message;
  }
};

struct Tooltip : StatefulElement {
  std::string message;
  El child;
  async::Millis delay{0};
  std::unique_ptr<State> createState() const override;
};

struct TooltipState : State {
  std::unique_ptr<async::Timer> timer;
  // Id of the overlay on screen; 0 means none.
  int shown = 0;

  // Cancelling stops a pending show from firing after the pointer has left. The id is zeroed as it
  // is passed on, so a second call hides nothing.
  void hide() {
    if (timer) timer->cancel();
    if (shown) root().overlays().hideTooltip(std::exchange(shown, 0));
  }
  void dispose() override { hide(); }
  El build(BuildContext& ctx) override {
    const auto& t = element<Tooltip>();
    Node* self = &ctx.node();
    return mouseRegion({.onEnter =
                            [this, self] {
                              if (!timer) timer = std::make_unique<async::Timer>(root().scheduler());
                              // Message and position are read when the timer fires, so a rebuild
                              // or move during the delay is taken into account.
                              timer->start(element<Tooltip>().delay, [this, self] {
                                if (!shown && mounted())
                                  shown = root().overlays().showTooltip(self->rectInRoot(), element<Tooltip>().message);
                              });
                            },
                        .onExit = [this] { hide(); },
                        .child = makeElement<TooltipLabelProps, TooltipLabelNode>({t.message, t.child})});
  }
};

std::unique_ptr<State> Tooltip::createState() const { return std::make_unique<TooltipState>(); }

}  // namespace

El tooltip(std::string message, El child, async::Millis delay) {
  auto t = std::make_shared<Tooltip>();
  t->message = std::move(message);
  t->child = std::move(child);
  t->delay = delay;
  return t;
}

}  // namespace plumo::ui
