/*
 * Shows one warm-up game above a row of pills that switch between the catalogue's entries. The
 * starting entry comes from the props or, without one, from the warm-up of the day, and is then
 * looked up by id in the catalogue. Tapping another pill changes the selected entry, and the
 * rebuild asks that entry for its game.
 */
#include "desk/games/warm_up_overlay.h"

#include "desk/games/game_frame.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/layout.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::desk {
namespace {

class WarmUpOverlayState;
class WarmUpOverlayElement : public ui::StatefulOf<WarmUpOverlayState> {
 public:
  explicit WarmUpOverlayElement(WarmUpOverlayProps p) : props(std::move(p)) {}
  WarmUpOverlayProps props;
};

// Selection changes only colours and the semantic role; padding, border width and font weight stay
// the same, so choosing a pill does not shift the others.
ui::El pill(const std::string& label, bool selected, const app::MockPalette& palette, std::function<void()> onTap) {
  ui::El capsule = animatedFill({.padding = ui::Insets::symmetric(16, 9),
                                 .color = selected ? palette.accent : palette.glass,
                                 .borderColor = selected ? palette.accent : palette.glassEdge,
                                 .borderWidth = 1,
                                 .radius = 999,
                                 .duration = async::Millis(120),
                                 .semanticRole = selected ? "pill selected" : "pill",
                                 .semanticLabel = label,
                                 .child = ui::text(label, styled(bodyStyle(), selected ? onAccent : palette.inkMuted,
                                                                 std::nullopt, 600))});
  return tapTarget(std::move(capsule), std::move(onTap));
}

class WarmUpOverlayState : public ui::State {
 public:
  void initState() override {
    const auto& initial = element<WarmUpOverlayElement>().props.initial;
    const WarmUp& chosen = initial ? *initial : warmUpOfTheDay(root().scheduler());
    // The catalogue's own entry, so the game builders are the catalogue's.
    sel_ = &kWarmUps().front();
    // If no entry has the chosen id, the first one stays selected. The catalogue must not be
    // empty, and its entries must stay in place because sel_ points into it.
    for (const auto& w : kWarmUps()) {
      if (w.id == chosen.id) sel_ = &w;
    }
  }

  ui::El build(ui::BuildContext&) override {
    const app::MockPalette& palette = *element<WarmUpOverlayElement>().props.palette;
    std::vector<ui::El> pills;
    for (const auto& w : kWarmUps()) {
      const WarmUp* entry = &w;
      pills.push_back(pill(w.title, w.id == sel_->id, palette, [this, entry] {
        // Tapping the selected pill does nothing, so it causes no rebuild of the running game.
        if (entry->id != sel_->id) setState([this, entry] { sel_ = entry; });
      }));
    }
    // The game is keyed by the entry's id, so the key changes exactly when the selection does. The
    // game takes the height the pills leave.
    return ui::flex({.axis = ui::Axis::vertical,
                     .crossAlign = ui::CrossAlign::stretch,
                     .children = {ui::expanded(ui::keyed(sel_->id, sel_->game(palette))),
                                  ui::padding({24, 0, 24, 28}, ui::center(ui::wrap({.spacing = 10,
                                                                                     .runSpacing = 10,
                                                                                     .children = std::move(pills)})))}});
  }

 private:
  // Null until initState sets it; build dereferences it unchecked.
  const WarmUp* sel_ = nullptr;
};

}  // namespace

ui::El warmUpOverlay(WarmUpOverlayProps p) { return std::make_shared<WarmUpOverlayElement>(std::move(p)); }

}  // namespace plumo::desk
