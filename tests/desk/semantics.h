// Looking things up in a root's semantic list, for the desk's screen tests.
#pragma once

#include <optional>
#include <string>

#include "ui/input.h"
#include "ui/root.h"

namespace plumo::desk::test {

inline std::optional<ui::SemanticNode> find(ui::UiRoot& root, const std::string& role, const std::string& label) {
  for (const auto& n : root.semantics()) {
    if (n.role == role && n.label == label) return n;
  }
  return std::nullopt;
}

inline bool shows(ui::UiRoot& root, const std::string& label) {
  for (const auto& n : root.semantics()) {
    if (n.label == label) return true;
  }
  return false;
}

inline void pointerAt(ui::UiRoot& root, ui::PointerPhase phase, ui::Point at) {
  ui::PointerEvent e;
  e.phase = phase;
  e.position = at;
  root.dispatchPointer(e);
}

inline ui::Point centreOf(const ui::SemanticNode& node) {
  return {node.rect.x + node.rect.width / 2, node.rect.y + node.rect.height / 2};
}

// A primary-button click at the centre of the node.
inline void tap(ui::UiRoot& root, const ui::SemanticNode& node) {
  pointerAt(root, ui::PointerPhase::down, centreOf(node));
  pointerAt(root, ui::PointerPhase::up, centreOf(node));
  root.flush();
}

}  // namespace plumo::desk::test
