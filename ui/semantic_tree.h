// The semantic tree an accessibility reader is given: what the nodes announce (role, label,
// value, states, rectangle, actions), nested as the nodes are, with only what the pointer can
// reach (nothing under a modal barrier or a pushed page), and no operable node left unnamed.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/element.h"

namespace plumo::ui {

class SemanticTree {
 public:
  // Rebuilds from the root's last layout; it does not flush, so it is safe in the middle of an
  // event the root is delivering. Storage is reused between builds.
  void build(UiRoot& root);
  // Depth first; a node's descendants follow it up to its `end`.
  const std::vector<SemanticNode>& nodes() const { return nodes_; }
  static uint32_t endOf(const std::vector<SemanticNode>& t, uint32_t i) { return t[i].end ? t[i].end : i + 1; }
  // The index of the node `source` emitted, or -1.
  int find(const Node* source) const;

 private:
  std::vector<SemanticNode> nodes_, raw_;
  std::vector<std::pair<uint32_t, uint32_t>> open_;  // (index in nodes_, end in raw_)
};

// Runs an action on the node `source` emitted, as the user would: a tap at its centre goes
// through the gesture arena, a scroll moves the view on by most of its size. False when the node is no longer
// in the tree or does not offer the action.
bool performSemanticAction(UiRoot& root, const Node* source, SemanticAction action);

}  // namespace plumo::ui
