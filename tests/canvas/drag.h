// A synthetic mouse drag through the element layer's pointer router: down, moves 8 ms apart, up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/input.h"
#include "ui/root.h"

namespace plumo::canvas::testing {

inline void dragAcross(ui::UiRoot& root, const std::vector<ui::Point>& at, int64_t& nowMs) {
  for (size_t i = 0; i < at.size(); ++i) {
    ui::PointerEvent e;
    e.phase = i == 0 ? ui::PointerPhase::down : ui::PointerPhase::move;
    e.position = at[i];
    root.dispatchPointer(e);
    nowMs += 8;
  }
  ui::PointerEvent up;
  up.phase = ui::PointerPhase::up;
  up.position = at.back();
  root.dispatchPointer(up);
  root.flush();
}

// The first node of the semantic list with this label (and role, when one is given).
inline std::optional<ui::SemanticNode> findNode(ui::UiRoot& root, const std::string& label, const std::string& role = "") {
  root.flush();
  for (const auto& n : root.semantics())
    if (n.label == label && (role.empty() || n.role == role)) return n;
  return std::nullopt;
}

// A mouse click at the centre of that node; false when there is none.
inline bool tapNode(ui::UiRoot& root, const std::string& label) {
  auto n = findNode(root, label);
  if (!n) return false;
  ui::PointerEvent e;
  e.position = n->rect.center();
  root.dispatchPointer(e);
  e.phase = ui::PointerPhase::up;
  root.dispatchPointer(e);
  root.flush();
  return true;
}

}  // namespace plumo::canvas::testing
