/*
 * Keeps a decoded experiment bundle and a selection animation, and turns them into the mounted
 * experiment view. initState decodes and sets up the controller, didUpdate steers it when the
 * selected flag flips, each tick rebuilds through setState, and build reads the animated value as
 * the frame's opacity. Callbacks look up the current element when they fire, and a host can find
 * the live view's state by key.
 */
#include "desk/content/experiment_block.h"

#include "app/platform/base64.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/root.h"

namespace plumo::desk {

using ui::El;

void ExperimentBlockState::initState() {
  const auto& e = element<ExperimentBlock>();
  try {
    bytes = app::decodeBase64Strict(e.bytecode);
  } catch (const app::Base64Error&) {
    bytes.reset();  // not Base64: the block shows nothing, the lesson goes on
  }
  frame_ = std::make_unique<ui::AnimationController>(ExperimentBlock::kFrameChange, root().scheduler());
  // Set before the listener is added, so a block that starts selected shows its full frame at once
  // and no setState runs here.
  frame_->setValue(e.selected ? 1 : 0);
  frame_->addListener([this] { setState(); });
}

void ExperimentBlockState::didUpdate(const ui::Element& old) {
  bool was = static_cast<const ExperimentBlock&>(old).selected;
  bool now = element<ExperimentBlock>().selected;
  if (was != now && frame_) frame_->animateTo(now ? 1 : 0);
}

void ExperimentBlockState::dispose() {
  if (frame_) frame_->stop();
  frame_.reset();
}

El ExperimentBlockState::build(ui::BuildContext&) {
  const auto& e = element<ExperimentBlock>();
  if (!bytes || bytes->empty()) return ui::sized(0, 0);
  auto view = std::make_shared<experiments::WrenExperimentView>();
  view->palette = *e.palette;
  view->bytecode = *bytes;
  view->title = e.title.empty() ? "Experiment" : e.title;
  view->width = ExperimentBlock::kSceneWidth;
  if (e.onChanged) {
    // Read at call time, so a rebuild with another callback takes effect.
    view->onChanged = [this] {
      if (!mounted()) return;
      const auto& now = element<ExperimentBlock>();
      if (now.onChanged) now.onChanged(now.blockId);
    };
  }
  El shown = view;
  if (e.experimentKey) shown = ui::keyed(*e.experimentKey, shown);
  // Without a selection callback the view goes out bare, with no frame, padding or tap handler.
  if (!e.onSelect) return shown;
  ui::Color accent = e.palette->accent;
  El framed = ui::box({.padding = ui::Insets::all(2),
                       .decoration = {.borderColor = accent.withOpacity(selection()), .borderWidth = 2, .radius = 14},
                       .child = std::move(shown)});
  // Translucent: the experiment's own controls and drags still get their pointers.
  return ui::gestures({.behavior = ui::HitBehavior::translucent,
                       .onTap =
                           [this](ui::Point) {
                             if (!mounted()) return;
                             const auto& now = element<ExperimentBlock>();
                             // The state never changes the flag itself: the frame moves once the
                             // host rebuilds the element with another value.
                             if (now.onSelect) now.onSelect(now.selected ? "" : now.blockId);
                           },
                       .child = std::move(framed)});
}

experiments::WrenExperimentViewState* experimentViewState(ui::Node* node, const std::string& key) {
  if (!node) return nullptr;
  // A node with the right key but another kind of state does not end the search; its children are
  // still visited, depth first.
  if (node->element && node->element->key == key)
    if (auto* c = dynamic_cast<ui::ComponentNode*>(node))
      if (auto* s = dynamic_cast<experiments::WrenExperimentViewState*>(c->state())) return s;
  for (auto& child : node->children)
    if (auto* s = experimentViewState(child.get(), key)) return s;
  return nullptr;
}

}  // namespace plumo::desk
