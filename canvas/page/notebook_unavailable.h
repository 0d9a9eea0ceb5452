// What the canvas shows when no notebook store is open after a switch: what failed, in the
// engine's words, and a way to the other notebooks, instead of bare paper without any chrome.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/model/app_state_library.h"
#include "ui/element.h"
#include "ui/geometry.h"

namespace plumo::canvas {

inline constexpr const char* kNotebookUnavailableTitle = "No notebook is open";
inline constexpr const char* kOtherNotebooksLabel = "Open another notebook";

struct NotebookUnavailableProps {
  std::vector<app::NotebookOpenFailure> failures;
  // Opens the notebooks under the button's rectangle (root coordinates); empty: no button.
  std::function<void(ui::Rect anchor)> onOtherNotebooks;
};

// One line per failure: Couldn't open "name" — error.
std::string openFailureLine(const app::NotebookOpenFailure& failure);

ui::El notebookUnavailable(NotebookUnavailableProps p);

}  // namespace plumo::canvas
