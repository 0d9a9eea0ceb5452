// The notebook dialogs: the create sheet, rename, cover colour, delete and the export choice.
// Each is modal and answers the code that opened it; the logic (what is enabled, which answer
// makes which library call, which text a failure shows) is in the plain functions of
// notebook_actions.h, so these views hold no rules of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "app/notebook/notebook_actions.h"
#include "base/async/task.h"
#include "engine/bridge/records.h"
#include "ui/element.h"
#include "ui/overlay.h"

namespace plumo::app {

inline constexpr uint32_t kDangerRed = 0xFFB81414;
inline constexpr uint32_t kSelectedSwatchOutline = 0xFF1F1F2A;

// The eight cover colours as 34 x 34 circles that wrap, 10 apart; the selected one outlined.
// A child that answers a tap with a pointer cursor over it (the sheets' and the menu's rows).
ui::El tappable(ui::El child, std::function<void()> onTap);

ui::El colorRow(uint32_t selected, std::function<void(uint32_t)> onTap);

// The create sheet's element; `close` receives a CreateResult or nothing.
ui::El notebookSheet(uint32_t initialColor, ui::Closer close);
// The delete confirmation's element; `close` receives true or false.
ui::El deleteNotebookDialog(const std::string& notebookName, ui::Closer close);

async::Task<bool> showCreateNotebookSheet(ui::Overlays& overlays, AppState& state, SnackBarSink snack);
async::Task<void> showRenameNotebookDialog(ui::Overlays& overlays, AppState& state, bridge::NotebookMetaDto notebook,
                                           SnackBarSink snack);
async::Task<void> showChangeColorDialog(ui::Overlays& overlays, AppState& state, bridge::NotebookMetaDto notebook,
                                        SnackBarSink snack);
async::Task<bool> showDeleteNotebookDialog(ui::Overlays& overlays, AppState& state, bridge::NotebookMetaDto notebook,
                                           SnackBarSink snack);
// True: with paper, false: ink only, none: cancelled.
async::Task<std::optional<bool>> showExportPdfDialog(ui::Overlays& overlays);

// A snack-bar sink over the overlays that goes quiet once `alive` expires.
SnackBarSink snackBarOn(ui::Overlays& overlays, std::weak_ptr<void> alive);

}  // namespace plumo::app
