// The desk's home panel: the header, then "Your desk", "Today's plan", "Notebooks", the practice
// tile and the warm-up card; one column under 760 pixels, two above. It holds no state; the home
// shell builds it from the state hub on every change and supplies every action.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/app_mode.h"
#include "app/screens/palette.h"
#include "app/state/desk_items.h"
#include "app/model/sync_status.h"
#include "desk/games/warm_ups.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
}

namespace plumo::desk {

using GoalTask = app::GoalTask;
using TodoItem = app::TodoItem;

// One library notebook as the desk shows it.
struct DeskNotebook {
  std::string name{};
  std::string subtitle{};    // the subject, or "Notebook"
  std::string lastOpened{};  // relative time
  std::string monogram{};
  uint32_t colour = 0xFF6C8EF5;
  std::string damage{};  // why its file can't be read; empty when it reads
  std::function<void()> onOpen{};
};

struct DashboardProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;  // the tutor's chosen avatar and its state; none: the plain face
  std::string name{};
  bool isGuest = false;
  app::AppMode mode = app::AppMode::app;
  app::SyncStatus syncStatus = app::SyncStatus::localOnly;
  int pendingCount = 0;
  std::function<void()> onSync{};
  int unread = 0;
  std::function<void(app::AppMode)> onModeChanged{};
  std::function<void()> onSignIn{};
  std::function<void()> onBell{};
  std::function<void()> onFind{};
  std::function<void()> onPreferences{};
  std::function<void()> onBrowse{};
  std::vector<DeskNotebook> notebooks{};
  std::vector<GoalTask> goalTasks{};
  std::vector<TodoItem> todos{};
  std::function<void()> onLearn{};
  std::function<void()> onAvatar{};
  std::function<void()> onAddGoal{};
  std::function<void()> onChat{};
  std::function<void()> onBlankPage{};
  std::function<void()> onToday{};
  std::function<void(const GoalTask&)> onOpenGoalTask{};
  std::function<void()> onNotebooks{};
  std::function<void()> onOpenPapers{};
  std::function<void(const WarmUp&)> onWarmUp{};
  double windowWidth = 1280;
  std::optional<double> nowMillis{};  // for the header's clock
  bool blur = true;                   // false: plain fills (the benchmark's comparison tree)
};
ui::El dashboardOverlay(DashboardProps p);

}  // namespace plumo::desk
