// The shell's panels for sync, pairing, notebooks and preferences.
#include "app/state/app_state.h"
#include "desk/settings/settings_overlays.h"
#include "velmara/shell/panel_groups.h"

namespace plumo::canvas {

// Adds the builders for "sync", "pairing", "notebooks" and "preferences". Preferences lead to
// sync, and sync leads to pairing, each step by window name through the shell's open callback.
void addSettingsPanels(PanelFactories& table) {
  table["sync"] = [](const PanelProps& p) {
    auto open = p.open;
    // Linking a device is not done in this window: the button only asks the shell for "pairing",
    // whose builder returns null when the state holds no pairing controller.
    return desk::syncOverlay({.palette = p.palette, .state = p.state, .onLinkDevice = [open] {
                                if (open) open("pairing");
                              }});
  };
  table["pairing"] = [](const PanelProps& p) -> ui::El {
    // Without a pairing controller the frame shows alone.
    if (!p.state || !p.state->pairing) return nullptr;
    // The overlay gets a borrowed pointer; the state keeps ownership, so the controller must stay
    // in place for as long as the overlay uses it.
    return desk::pairingOverlay({.palette = p.palette,
                                 .controller = p.state->pairing.get(),
                                 .approving = p.approving,
                                 .deviceLabel = p.deviceLabel,
                                 .onClose = p.close});
  };
  table["notebooks"] = [](const PanelProps& p) {
    // Opening and creating go straight to the shell's callbacks, with no window name to add.
    return desk::notebooksOverlay({.palette = p.palette, .state = p.state, .onOpen = p.openNotebook, .onNew = p.createNotebook});
  };
  table["preferences"] = [](const PanelProps& p) {
    auto open = p.open;
    // Reminders open "alerts" and devices open "sync". The relaunch handler is deliberately
    // explicit and empty: this table supplies none.
    return desk::preferencesOverlay({.palette = p.palette,
                                     .state = p.state,
                                     .onReminders = [open] {
                                       if (open) open("alerts");
                                     },
                                     .onGoals = [open] {
                                       if (open) open("goals");
                                     },
                                     .onDevices = [open] {
                                       if (open) open("sync");
                                     },
                                     .relaunch = {}});
  };
}

}  // namespace plumo::canvas
