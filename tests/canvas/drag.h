// A synthetic mouse drag through the element layer's pointer router: down, moves 8 ms apart, up.
#pragma once

#include <cstdint>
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

}  // namespace plumo::canvas::testing
