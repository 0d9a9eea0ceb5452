#include "ui/tooltip.h"

#include <memory>

#include "ui/input.h"
#include "ui/overlay.h"
#include "ui/root.h"

namespace plumo::ui {
namespace {

struct Tooltip : StatefulElement {
  std::string message;
  El child;
  async::Millis delay{0};
  std::unique_ptr<State> createState() const override;
};

struct TooltipState : State {
  std::unique_ptr<async::Timer> timer;
  int shown = 0;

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
                              timer->start(element<Tooltip>().delay, [this, self] {
                                if (!shown && mounted())
                                  shown = root().overlays().showTooltip(self->rectInRoot(), element<Tooltip>().message);
                              });
                            },
                        .onExit = [this] { hide(); },
                        .child = t.child});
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
