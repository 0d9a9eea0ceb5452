// The notebook switcher: the menu that drops down from the notebook's title. It finds a notebook
// by typing, switches to it, and offers the notebook actions and the full list. The rules are in
// notebook_menu_model.h; this is the view over them.
#pragma once

#include <functional>

#include "app/notebook/notebook_export.h"
#include "app/notebook/notebook_actions.h"
#include "base/async/task.h"
#include "engine/bridge/records.h"
#include "ui/element.h"
#include "ui/geometry.h"
#include "ui/overlay.h"

namespace plumo::app {

class AppState;

struct NotebookMenuActions {
  std::function<void()> changeCover, create, deleteNotebook, duplicate, exportPdf, rename, allNotebooks;
  SnackBarSink snack;  // where a switch that failed says so
};

// The menu element for a search text (the overlay wraps it); `close` closes the menu.
ui::El notebookMenu(AppState& state, bool offerActions, NotebookMenuActions actions, std::function<void()> close);

// Shows the menu under `anchor` (root coordinates) and completes when it closes. Each action
// closes the menu first, then runs.
async::Task<void> showNotebookMenu(ui::Overlays& overlays, AppState& state, ui::Rect anchor, ui::Size screen,
                                   bool offerActions, NotebookMenuActions actions);

// What the title strip runs from the menu, for the notebook open when it opened: the create sheet,
// rename, cover, duplicate, the export flow, delete, and `onDesk` for "All notebooks". Offers the
// actions when that notebook has an id; with no notebook open, only the switcher and the list.
async::Task<void> showNotebookMenuFromTitle(ui::Overlays& overlays, AppState& state, ui::Rect anchor, ui::Size screen,
                                            std::function<void()> onDesk, SnackBarSink snack);

// The export flow: the choice, the export, then "Saved to <path>", or "Couldn't save the PDF." when
// it failed; a cancelled choice or save dialog shows nothing.
async::Task<void> exportOpenNotebook(ui::Overlays& overlays, AppState& state, SnackBarSink snack,
                                     SaveBytes save = {});

}  // namespace plumo::app
