// The notebook switcher: the menu that drops down from the notebook's title. It finds a notebook
// by typing, switches to it, and offers the notebook actions and the full list. The rules are in
// notebook_menu_model.h; this is the view over them.
#pragma once

#include <functional>

#include "base/async/task.h"
#include "engine/bridge/records.h"
#include "ui/element.h"
#include "ui/geometry.h"
#include "ui/overlay.h"

namespace plumo::app {

class AppState;

struct NotebookMenuActions {
  std::function<void()> changeCover, create, deleteNotebook, duplicate, exportPdf, rename, allNotebooks;
};

// The menu element for a search text (the overlay wraps it); `close` closes the menu.
ui::El notebookMenu(AppState& state, bool offerActions, NotebookMenuActions actions, std::function<void()> close);

// Shows the menu under `anchor` (root coordinates) and completes when it closes. Each action
// closes the menu first, then runs.
async::Task<void> showNotebookMenu(ui::Overlays& overlays, AppState& state, ui::Rect anchor, ui::Size screen,
                                   bool offerActions, NotebookMenuActions actions);

}  // namespace plumo::app
