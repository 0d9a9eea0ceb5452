// The goal windows: the goals list with its add form and refine composer, the availability sheet,
// a goal's analytics, and the plan proposal. Each reads the state hub, rebuilds when it signals
// and reaches the rest of the app only through the callbacks it is given. The date picker and
// the file dialog come in as functions, so tests can answer them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/drema/plan_records.h"
#include "app/platform/platform_utils.h"
#include "app/screens/palette.h"
#include "base/async/task.h"
#include "desk/format/iso_time.h"
#include "ui/element.h"

namespace plumo::app {
class AppState;
}

namespace plumo::desk {

class DeclaredCoverage;
class DatePicker;

// (accepted extensions, byte limit) → the chosen file, none when cancelled or unreadable.
using PickFile = std::function<async::Task<std::optional<app::PickedFile>>(std::vector<std::string>, uint64_t)>;

struct GoalsOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  std::function<void()> onSignIn{};
  std::function<void(const app::DremaGoal&)> onOpenAnalytics{};
  DatePicker* datePicker = nullptr;  // none: the month grid on the window's own overlays
  PickFile pickFile = app::pickFileBytes;
  uint64_t planFileLimit = app::kPickedFileLimit;
};
ui::El goalsOverlay(GoalsOverlayProps p);

struct AvailabilitySheetProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::DremaGoal goal{};
  std::function<void(int64_t weekdayMins, int64_t weekendMins, std::vector<std::string> blackouts)> onSave{};
  DatePicker* datePicker = nullptr;  // none: the month grid on the sheet's own overlays
  std::function<void()> onClose{};  // the sheet closes itself after "Save"
};
ui::El availabilitySheet(AvailabilitySheetProps p);

struct GoalAnalyticsOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  app::DremaGoal goal{};
  std::function<void()> onTakeCheck{};
  std::function<void()> onOpenSyllabus{};
  std::function<void()> onOpenGoals{};
  std::function<void()> onBuildPlan{};
  std::function<void()> onRevise{};
};
ui::El goalAnalyticsOverlay(GoalAnalyticsOverlayProps p);

struct PlanProposalOverlayProps {
  const app::MockPalette* palette = &app::lightPalette;
  app::AppState* state = nullptr;
  app::DremaGoal goal{};
  DeclaredCoverage* coverage = nullptr;  // none: the window reads its own store
  std::function<void()> onAccepted{};
  std::function<void()> onSetTime{};
};
ui::El planProposalOverlay(PlanProposalOverlayProps p);

// The warning red of the goal windows.
inline constexpr ui::Color kGoalWarning = 0xFFC2543B;

}  // namespace plumo::desk
