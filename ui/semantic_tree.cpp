#include "ui/semantic_tree.h"

#include <algorithm>

#include "ui/input.h"
#include "ui/layout.h"
#include "ui/overlay.h"
#include "ui/root.h"
#include "ui/scroll.h"

namespace plumo::ui {
namespace {

bool isText(const SemanticNode& n) { return n.role == "text" || n.role == "heading"; }

// The words of the texts below raw[i], for an operable node or a dialog that names nothing.
std::string wordsBelow(const std::vector<SemanticNode>& raw, uint32_t i) {
  std::string out;
  for (uint32_t j = i + 1, end = SemanticTree::endOf(raw, i); j < end; ++j) {
    if (!isText(raw[j]) || raw[j].label.empty()) continue;
    if (!out.empty()) out += ' ';
    out += raw[j].label;
    if (raw[i].role == "dialog") break;  // a dialog is named by its title
  }
  return out;
}

}  // namespace

void SemanticTree::build(UiRoot& root) {
  raw_.clear();
  nodes_.clear();
  Node* top = root.top();
  if (!top) return;
  // Layers bottom up: the app, pushed pages, overlays. A page covers what is below it, and so
  // does a dialog, sheet or menu with its barrier; tooltips and snack bars cover nothing.
  size_t first = 0, app = root.content() ? 1 : 0, pages = root.navigator().depth();
  if (pages) first = app + pages - 1;
  std::vector<OverlayKind> kinds = root.overlays().kinds();
  for (size_t k = 0; k < kinds.size(); ++k)
    if (kinds[k] == OverlayKind::dialog || kinds[k] == OverlayKind::sheet || kinds[k] == OverlayKind::menu)
      first = app + pages + k;
  for (size_t i = first; i < top->children.size(); ++i) {
    Node& layer = *top->children[i];
    size_t at = raw_.size();
    layer.semantics(raw_, layer.offset);
    if (raw_.size() > at && !raw_[at].source) raw_[at].source = &layer;
  }

  // Copies raw_ to nodes_, leaving out barriers and naming what is unnamed; ends are renumbered.
  open_.clear();
  auto closeUpTo = [&](uint32_t rawIndex) {
    while (!open_.empty() && rawIndex >= open_.back().second) {
      uint32_t at = open_.back().first;
      nodes_[at].end = nodes_.size() > at + 1 ? uint32_t(nodes_.size()) : 0;
      open_.pop_back();
    }
  };
  for (uint32_t i = 0; i < raw_.size(); ++i) {
    closeUpTo(i);
    SemanticNode& n = raw_[i];
    if (n.role == "barrier") {
      i = endOf(raw_, i) - 1;
      continue;
    }
    if ((n.actions & kSemanticActivate) && n.role == "text") n.role = "button";
    if (n.label.empty() && ((n.actions & kSemanticActivate) || n.role == "dialog")) n.label = wordsBelow(raw_, i);
    // Never an operable button without a name: with nothing to call it, it is only a group.
    if (n.label.empty() && n.role == "button") n.role = "group", n.actions &= ~kSemanticActivate;
    uint32_t end = n.end;
    nodes_.push_back(std::move(n));
    if (end) open_.push_back({uint32_t(nodes_.size() - 1), end});
  }
  closeUpTo(uint32_t(raw_.size()));
}

int SemanticTree::find(const Node* source) const {
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].source == source) return int(i);
  return -1;
}

bool performSemanticAction(UiRoot& root, const Node* source, SemanticAction action) {
  root.flush();
  SemanticTree tree;
  tree.build(root);
  int i = tree.find(source);
  if (i < 0) return false;
  const SemanticNode& n = tree.nodes()[size_t(i)];
  Point centre{n.rect.x + n.rect.width / 2, n.rect.y + n.rect.height / 2};
  switch (action) {
    case kSemanticActivate: {
      if (!(n.actions & kSemanticActivate)) return false;
      PointerEvent e;
      e.position = centre;
      root.dispatchPointer(e);
      e.phase = PointerPhase::up;
      root.dispatchPointer(e);
      return true;
    }
    case kSemanticIncrease:
    case kSemanticDecrease: {
      const BoxProps* b = boxPropsOf(*source);  // alive: the fresh tree still holds it
      if (!b) return false;
      const auto& step = action == kSemanticIncrease ? b->onIncrease : b->onDecrease;
      if (!step) return false;
      step();
      return true;
    }
    case kSemanticScroll: {
      if (!(n.actions & kSemanticScroll)) return false;
      const bool moved = scrollOnePage(const_cast<Node&>(*source));  // alive: the fresh tree still holds it
      root.flush();
      return moved;
    }
  }
  return false;
}

}  // namespace plumo::ui
