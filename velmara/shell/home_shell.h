// The home shell: the one top-level screen. The notebook canvas (or, in chat mode, the
// conversations page) at the bottom and over it at most one window, the top of the shell's window
// stack: the desk, a desk panel, the onboarding or a developer tool. It owns the keys that reach
// no one else (Escape, Ctrl+Shift+D) and the drag strip of the frameless window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/app_mode.h"
#include "base/async/task.h"
#include "canvas/page/notebook_view.h"
#include "ui/element.h"
#include "ui/overlay.h"
#include "velmara/shell/desk_hooks.h"
#include "velmara/shell/window_hosting.h"

namespace plumo::app {
class AppState;
}

namespace plumo::canvas {

struct HomeShellProps {
  NotebookViewProps notebook;
  // The first-run onboarding is due: the stack starts [onboarding], else [desk].
  bool showOnboarding = false;
  // The open canvas's Escape handler (the hub's canvasEscape): true when it closed something.
  std::function<bool()> canvasEscape{};
  app::AppState* state = nullptr;  // none: a bare shell (no desk values, no wake badge)
  DeskHooks hooks{};
  // The panel builders; none: the built-in table.
  std::shared_ptr<const PanelFactories> factories{};
  // Begins moving the window (a press on the drag strip); none: the window manager plugin.
  std::function<void()> startWindowDrag{};
  // Reads and stores the app mode; none: the preferences.
  std::function<std::optional<app::AppMode>()> loadMode{};
  std::function<void(app::AppMode)> saveMode{};
  // Shows the create-notebook sheet and answers whether a notebook was made; none: the app's sheet.
  std::function<async::Task<bool>(ui::Overlays&)> createNotebookSheet{};
  // A window pushed once the shell has started (the runner's --window): one with a panel in the
  // factory table, else "[shell] unknown window <name>" and nothing opens.
  std::optional<std::string> startWindow{};
  // The camera page for the conversations' photo and the tutor panels' "Show Ruvo the page" (none: no
  // camera there).
  std::function<async::Task<std::optional<std::vector<uint8_t>>>(ui::UiRoot&)> takePhoto{};
};

ui::El homeShell(HomeShellProps p);

}  // namespace plumo::canvas
