// The plan panels: the pace card, today (with its budget menu and the close-the-day sheet), the
// week review and the to-dos. Each panel reads the state hub, rebuilds when it signals and reaches
// the rest of the app only through the callbacks it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/drema/plan_records.h"
#include "app/screens/palette.h"
#include "app/state/desk_items.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
}

namespace plumo::desk {

struct PaceCardProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::DremaPace pace{};
  bool examFixed = false;
  std::function<void()> onMoreHours{};
  std::function<void()> onFewerTopics{};
  std::function<void()> onLaterDate{};
  std::function<void()> onTellRuvo{};
};
ui::El paceCard(PaceCardProps p);

struct TodayOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  int64_t goalId = 0;  // 0: no goal, nothing is loaded
  std::function<void()> onBuildPlan{};
  std::function<void(const app::DremaPlanBlock&)> onOpenBlock{};
  std::function<void()> onWholePlan{};
  std::function<void()> onSomethingCameUp{};
  std::function<void(std::string stuck, std::string didnt, int effort)> onCloseDay{};
  std::function<void()> onLastWeek{};
};
ui::El todayOverlay(TodayOverlayProps p);

struct CloseSheetProps {
  const app::MockPalette* palette = &app::lightPalette;
  std::function<void(std::string stuck, std::string didnt, int effort)> onSubmitDay{};
  std::function<void()> onDone{};  // closes the sheet
};
ui::El closeSheet(CloseSheetProps p);

struct WeekReviewOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  int64_t goalId = 0;
  std::function<void(std::string instruction)> onChangePlan{};
};
ui::El weekReviewOverlay(WeekReviewOverlayProps p);

struct TodosOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::function<void(const app::DremaGoal&)> onOpenGoal{};
  std::function<void(const app::GoalTask&)> onOpenTask{};
  std::function<void()> onManageGoals{};
};
ui::El todosOverlay(TodosOverlayProps p);

}  // namespace plumo::desk
