// The desk's device and settings panels: sync, pairing, the notebook covers, the library's
// folder row and the preferences.
#pragma once

#include <functional>
#include <string>

#include "app/screens/palette.h"
#include "engine/bridge/records.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
class PairingController;
}  // namespace plumo::app

namespace plumo::desk {

struct SyncOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::function<void()> onLinkDevice{};
};
ui::El syncOverlay(SyncOverlayProps p);

struct PairingOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::PairingController* controller = nullptr;
  bool approving = false;
  std::string deviceLabel{};
  std::function<void()> onClose{};
};
ui::El pairingOverlay(PairingOverlayProps p);

struct NotebooksOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::function<void(const bridge::NotebookMetaDto&)> onOpen{};
  std::function<void()> onNew{};
};
ui::El notebooksOverlay(NotebooksOverlayProps p);

struct NotebookLocationRowProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::string currentDir{};
  std::string defaultDir{};
  bool isCustom = false;
  // The program's restart (none: relaunchApp).
  std::function<void()> relaunch{};
};
ui::El notebookLocationRow(NotebookLocationRowProps p);

struct PreferencesOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::function<void()> onReminders{};
  std::function<void()> onGoals{};
  std::function<void()> onDevices{};  // opens devices and sync
  std::function<void()> relaunch{};  // handed to the location row
};
ui::El preferencesOverlay(PreferencesOverlayProps p);

}  // namespace plumo::desk
