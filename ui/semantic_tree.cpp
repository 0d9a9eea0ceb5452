#include "ui/semantic_tree.h"

#include <algorithm>

#include "ui/focus.h"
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

// Words after (or before) a role's kind that are states: "button selected", "disabled button".
struct Qualifier {
  const char* word;
  uint32_t states;
};
constexpr Qualifier kQualifiers[] = {
    {"selected", kSemanticSelected}, {"current", kSemanticSelected}, {"checked", kSemanticChecked | kSemanticCheckable},
    {"on", kSemanticChecked | kSemanticCheckable}, {"off", kSemanticCheckable}, {"disabled", kSemanticDisabled}};

// Kinds whose siblings are one choice when one of them says it is selected (choice pills).
constexpr const char* kChoiceKinds[] = {"chip", "pill", "option", "swatch", "size", "purpose", "effort", "day"};

bool isChoiceKind(const std::string& kind) {
  return std::any_of(std::begin(kChoiceKinds), std::end(kChoiceKinds), [&](const char* k) { return kind == k; });
}

// Marks each run of sibling choices (from..to in nodes) with a selected member as a group.
void markChoiceGroups(std::vector<SemanticNode>& nodes, uint32_t from, uint32_t to) {
  std::vector<uint32_t> kids;
  for (uint32_t i = from; i < to; i = SemanticTree::endOf(nodes, i)) {
    kids.push_back(i);
    markChoiceGroups(nodes, i + 1, SemanticTree::endOf(nodes, i));
  }
  for (uint32_t k : kids) {
    const std::string& kind = nodes[k].role;
    if (!isChoiceKind(kind) || !(nodes[k].states & kSemanticSelected)) continue;
    for (uint32_t j : kids)
      if (nodes[j].role == kind) nodes[j].states |= kSemanticCheckable;
  }
}

}  // namespace

SemanticRole readRole(const std::string& role) {
  SemanticRole out;
  size_t at = 0;
  while (at < role.size()) {
    size_t end = role.find(' ', at);
    if (end == std::string::npos) end = role.size();
    std::string word = role.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    auto q = std::find_if(std::begin(kQualifiers), std::end(kQualifiers), [&](const Qualifier& x) { return word == x.word; });
    if (q != std::end(kQualifiers) && role.find(' ') != std::string::npos) {
      out.states |= q->states;
    } else {
      out.kind += (out.kind.empty() ? "" : " ") + word;
    }
  }
  return out;
}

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
  std::vector<uint32_t> layerStarts;
  for (size_t i = first; i < top->children.size(); ++i) {
    Node& layer = *top->children[i];
    size_t at = raw_.size();
    layerStarts.push_back(uint32_t(at));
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
  size_t layerStart = 0;
  for (uint32_t i = 0; i < raw_.size(); ++i) {
    closeUpTo(i);
    if (std::find(layerStarts.begin(), layerStarts.end(), i) != layerStarts.end()) layerStart = nodes_.size();
    SemanticNode& n = raw_[i];
    if (n.role == "barrier") {
      i = endOf(raw_, i) - 1;
      continue;
    }
    if (n.role == kCoverRole) {
      // What was painted before it in the same parent lies under it: a reader cannot reach it.
      nodes_.resize(open_.empty() ? layerStart : open_.back().first + 1);
      i = endOf(raw_, i) - 1;
      continue;
    }
    SemanticRole read = readRole(n.role);
    n.role = std::move(read.kind);
    n.states |= read.states;
    if ((n.actions & kSemanticActivate) && n.role == "text") n.role = "button";
    if (n.label.empty() && ((n.actions & kSemanticActivate) || n.role == "dialog")) n.label = wordsBelow(raw_, i);
    // Never an operable button without a name: with nothing to call it, it is only a group.
    if (n.label.empty() && n.role == "button") n.role = "group", n.actions &= ~kSemanticActivate;
    uint32_t end = n.end;
    nodes_.push_back(std::move(n));
    if (end) open_.push_back({uint32_t(nodes_.size() - 1), end});
  }
  closeUpTo(uint32_t(raw_.size()));
  markChoiceGroups(nodes_, 0, uint32_t(nodes_.size()));
  const Node* control = root.focus().control();
  for (SemanticNode& n : nodes_) {
    if ((n.states & kSemanticCheckable) && (n.states & kSemanticSelected)) n.states |= kSemanticChecked;
    if (control && n.source == control) n.states |= kSemanticFocused;
  }
}

int SemanticTree::find(const Node* source) const {
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].source == source) return int(i);
  return -1;
}

InteractiveNode* tapTargetOf(const Node& source) {
  // The detector that marked the node operable holds it (or is it); the innermost one that taps.
  for (const Node* n = &source; n; n = n->parent)
    if (auto* in = dynamic_cast<const InteractiveNode*>(n))
      if (const GestureProps* g = in->gestureProps(); g && g->onTap) return const_cast<InteractiveNode*>(in);
  return nullptr;
}

bool performSemanticAction(UiRoot& root, const Node* source, SemanticAction action) {
  root.flush();
  SemanticTree tree;
  tree.build(root);
  int i = tree.find(source);
  if (i < 0) return false;
  const SemanticNode& n = tree.nodes()[size_t(i)];
  switch (action) {
    case kSemanticActivate: {
      if (!(n.actions & kSemanticActivate)) return false;
      InteractiveNode* target = tapTargetOf(*source);  // alive: the fresh tree still holds it
      if (!target) return false;
      root.pointers().tapNode(target);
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
