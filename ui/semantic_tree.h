// The semantic tree an accessibility reader is given: what the nodes announce (role, label,
// value, states, rectangle, actions), nested as the nodes are, with only what the pointer can
// reach (nothing under a modal barrier or a pushed page), and no operable node left unnamed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/element.h"

namespace plumo::ui {

class InteractiveNode;

// A box with this role hides from readers (and from Tab) what was painted before it in its layer
// (within its semantic parent, if it has one): a window's veil over the screen below.
inline constexpr const char* kCoverRole = "cover";

// A role as the screens write it, the kind and its state words apart: "button selected" is a
// selected button, "disabled button" a disabled one, "switch on" a checked switch.
struct SemanticRole {
  std::string kind;
  uint32_t states = 0;
};
SemanticRole readRole(const std::string& role);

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

// Runs an action on the node `source` emitted, as the user would: a tap goes to the detector that
// made the node operable, through the gesture arena, never to whatever lies at its centre; a scroll
// moves the view on by most of its size. False when the node is no longer in the tree or does not
// offer the action.
bool performSemanticAction(UiRoot& root, const Node* source, SemanticAction action);
// The innermost tap detector holding `source` (or being it), or null.
InteractiveNode* tapTargetOf(const Node& source);

}  // namespace plumo::ui
