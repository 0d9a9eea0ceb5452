// The home shell as far as the notebook needs it: the notebook surface at the bottom and, while
// the window stack is not empty, a blank page over it with the top window. Desk windows are not
// built here yet; each shows a placeholder naming it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "canvas/page/notebook_view.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
}

namespace plumo::canvas {

struct HomeShellProps {
  NotebookViewProps notebook;
  std::vector<std::string> initialWindows;  // e.g. {"desk"}; empty opens on the notebook
  // The open canvas's Escape handler (the hub's canvasEscape): true when it closed something.
  std::function<bool()> canvasEscape{};
  app::AppState* state = nullptr;           // set: the wake-word badge shows over every window
};

ui::El homeShell(HomeShellProps p);

}  // namespace plumo::canvas
