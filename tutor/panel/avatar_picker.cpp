/*
 * Lays out the avatar catalogue held in AppState as a wrapping grid of tiles. The picker rebuilds
 * on AppState's notifications, reads the catalogue and the chosen avatar afresh, and hands both
 * down as tile props. A tap goes the other way: the tile calls the closure it was given, which
 * starts AppState::setAvatar, and the ring moves with a later rebuild, not in the tap itself. The
 * tiles share one atlas cache owned by the picker, while each keeps its own hover animation.
 */
#include "tutor/panel/avatar_picker.h"

#include <memory>

#include "app/state/app_state.h"
#include "app/state/state_tasks.h"
#include "tutor/client/avatar_atlas_cache.h"
#include "tutor/panel/avatar_view.h"
#include "tutor/panel/panel_look.h"
#include "ui/animation.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::tutor {

namespace {

using ui::El;

constexpr double kTile = 72;
constexpr double kGap = 20;
// 4 tiles of 72 and 3 gaps of 20 make 288 + 60 = 348; a fifth tile would need 440 and wraps. Work
// this out again when kTile or kGap changes.
constexpr double kGridMax = 348;  // four tiles a row
constexpr double kHoverGrowth = 0.12;
constexpr int kPickerAtlases = 12;

struct TileProps {
  const app::MockPalette* palette = nullptr;
  AvatarSpec spec;
  AvatarAtlasCache* cache = nullptr;
  bool selected = false;
  std::function<void()> onTap;
};

class TileState;
class TileElement : public ui::StatefulOf<TileState> {
 public:
  explicit TileElement(TileProps p) : props(std::move(p)) {}
  TileProps props;
};

class TileState : public ui::State {
 public:
  void initState() override {
    hover_ = std::make_unique<ui::AnimationController>(async::Millis(140), root().scheduler());
    hoverListener_ = hover_->addListener([this] { setState(); });
  }
  void dispose() override { hover_->removeListener(hoverListener_); }

  El build(ui::BuildContext&) override {
    const TileProps& p = element<TileElement>().props;
    const app::MockPalette& pal = *p.palette;
    const double grow = hover_->curved(ui::curves::easeOut);
    // At full hover k is 1.12, so the circle is drawn 80.64 wide and reaches 4.32 beyond each
    // side, well inside the gap of 20.
    const double k = 1 + kHoverGrowth * grow;
    // The border follows hovered_ and changes at once, while shadow and growth follow the curve
    // and fade out after the pointer has left. Only selection thickens the border, so a hovered
    // tile still differs from the chosen one.
    ui::Decoration ring{.color = pal.wash,
                        .borderColor = p.selected || hovered_ ? pal.accent : pal.hairline(),
                        .borderWidth = p.selected ? 2.5 : 1.0,
                        .circle = true};
    if (grow > 0) ring.shadow = ui::Shadow{pal.accent.withOpacity(0.28 * grow), {0, 4}, 14};
    // With useTile the view prefers the avatar's tile clip and takes the clip for hi when there is
    // none.
    El face = avatarView({.spec = p.spec, .state = AvatarState::hi, .useTile = true, .cache = p.cache,
                          .fallbackColor = pal.accent});
    El circle = ui::box({.width = kTile,
                         .height = kTile,
                         .decoration = ring,
                         .child = ui::layer({.clip = ui::Clip::oval, .child = std::move(face)})});
    // Grows about its centre.
    const double c = kTile / 2;
    circle = ui::transform(ui::Matrix::translation(-c, -c).then(ui::Matrix::scaling(k, k)).then(ui::Matrix::translation(c, c)),
                           std::move(circle));
    El name = ui::richText({.text = p.spec.name,
                            .style = panelStyle(11, p.selected ? 600 : 400, p.selected ? pal.ink : pal.inkMuted),
                            .maxLines = 1,
                            .align = ui::TextAlign::center});
    El tile = ui::box({.width = kTile,
                       .semanticRole = "button",
                       .semanticLabel = p.spec.name,
                       .semanticStates = p.selected ? uint32_t(ui::kSemanticSelected) : 0u,
                       .child = ui::column({std::move(circle), ui::sized(0, 6), std::move(name)}, 0, ui::MainAlign::start,
                                           ui::CrossAlign::center)});
    // Copied so that the tap closure holds the callback itself and not a reference into the
    // element's props.
    auto onTap = p.onTap;
    return ui::mouseRegion({.onEnter = [this] { hoverTo(true); },
                            .onExit = [this] { hoverTo(false); },
                            .cursor = "pointer",
                            .child = ui::gestures({.behavior = ui::HitBehavior::opaque,
                                                   .onTap = [onTap](ui::Point) { if (onTap) onTap(); },
                                                   .child = std::move(tile)})});
  }

 private:
  void hoverTo(bool on) {
    hovered_ = on;
    hover_->animateTo(on ? 1 : 0, async::Millis(140));
    setState();
  }

  std::unique_ptr<ui::AnimationController> hover_;
  int hoverListener_ = 0;
  bool hovered_ = false;
};

struct PickerProps {
  app::AppState* state = nullptr;
  const app::MockPalette* palette = nullptr;
};

class PickerState;
class PickerElement : public ui::StatefulOf<PickerState> {
 public:
  explicit PickerElement(PickerProps p) : props(p) {}
  PickerProps props;
};

class PickerState : public ui::State {
 public:
  void initState() override {
    listener_ = state().addListener([this] { setState(); });
  }
  void dispose() override {
    // The listener goes first, so no notification asks for a rebuild once the cache is disposed.
    // The id belongs to the AppState used in initState(), so the element's state pointer must stay
    // the same until here.
    state().removeListener(listener_);
    cache_.dispose();
  }

  El build(ui::BuildContext&) override {
    app::AppState& s = state();
    if (s.avatars.empty()) return ui::box({});
    // Null when no avatar is chosen; then no tile is marked as selected.
    const AvatarSpec* chosen = s.avatar();
    std::vector<El> tiles;
    for (const AvatarSpec& spec : s.avatars) {
      std::string id = spec.id;
      // Keyed by id, so a tile's hover state stays with its avatar when the catalogue changes
      // order. The closure captures a copy of the id because it outlives this loop and its spec
      // reference.
      tiles.push_back(ui::keyed("avatar-" + id,
                                std::make_shared<TileElement>(TileProps{
                                    .palette = element<PickerElement>().props.palette,
                                    .spec = spec,
                                    .cache = &cache_,
                                    .selected = chosen != nullptr && chosen->id == id,
                                    .onTap = [this, id] { app::detach(state().setAvatar(id)); }})));
    }
    return ui::maxWidth(kGridMax,
                        ui::keyed(kAvatarPickerGridKey, ui::box({.semanticRole = "avatar picker",
                                                                 .child = ui::wrap({.spacing = kGap,
                                                                                    .runSpacing = kGap,
                                                                                    .centerRuns = true,
                                                                                    .children = std::move(tiles)})})));
  }

 private:
  app::AppState& state() const { return *element<PickerElement>().props.state; }

  AvatarAtlasCache cache_{kPickerAtlases};
  int listener_ = 0;
};

}  // namespace

ui::El avatarPicker(app::AppState& state, const app::MockPalette& palette) {
  // Only the addresses are kept, so the state and the palette must outlive the element.
  return std::make_shared<PickerElement>(PickerProps{.state = &state, .palette = &palette});
}

}  // namespace plumo::tutor
