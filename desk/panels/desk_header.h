// The desk's top band: today's date, a greeting (a welcome for guests) and the controls: mode
// switch, sign-in pill for guests, sync chip, bell with its unread badge, Browse, Find and
// Preferences. It shows what it is given and calls what it is given.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "app/platform/app_mode.h"
#include "app/screens/palette.h"
#include "app/model/sync_status.h"
#include "ui/element.h"

namespace plumo::desk {

struct DeskHeaderProps {
  const app::MockPalette* palette = &app::lightPalette;
  std::string name{};  // empty for a guest without one: the welcome instead of the greeting
  bool isGuest = false;
  app::AppMode mode = app::AppMode::app;
  std::function<void(app::AppMode)> onModeChanged{};
  std::function<void()> onSignIn{};
  app::SyncStatus syncStatus = app::SyncStatus::localOnly;
  int pendingCount = 0;
  std::function<void()> onSync{};  // opens devices and sync
  int unread = 0;  // 0 to 99
  std::function<void()> onBell{};
  std::function<void()> onBrowse{};
  std::function<void()> onFind{};
  std::function<void()> onPreferences{};
  double windowWidth = 1280;
  // Wall-clock milliseconds; none reads the app scheduler's clock.
  std::optional<double> nowMillis{};
};
ui::El deskHeader(DeskHeaderProps p);

// "Good morning" before 12, "Good evening" from 17, else "Good afternoon".
std::string greetingFor(int hour);
// "Monday · 14 December".
std::string dateLabel(const std::tm& local);
// The sync chip's text (and tooltip); empty for localOnly, which shows no chip.
std::string syncChipText(app::SyncStatus status, int pendingCount);

}  // namespace plumo::desk
