// The rules of the plan panels, apart from their screens: the pace card's verdict and wording,
// the today panel's subtitle, notes, block styles and budget menu, the week review's step and
// rows, and which record a panel may show for its goal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/drema/plan_records.h"
#include "app/screens/palette.h"
#include "ui/geometry.h"

namespace plumo::app {
class DeskFields;
}

namespace plumo::desk {

// The fixed red of shortfalls on the plan panels.
inline constexpr ui::Color kWarningRed = 0xFFC2543B;

// ---- pace card ----
std::string paceLabel(const std::string& verdict);
ui::Color paceTint(const std::string& verdict, const app::MockPalette& pal);
std::string paceSentence(const app::DremaPace& pace);
bool paceNeedsLevers(const std::string& verdict);
// "12 days left", or "exam passed".
std::string daysLeftText(int64_t daysLeft);
// "2 weeks spare" or "10 days over".
std::string spareChipText(int64_t spareDays);
std::string reserveLine(const app::DremaPace& pace);
// Whole values without decimals, others with one.
std::string rateText(double v);

// ---- today ----
enum class BlockIcon { replay, book, speak, pencil, clipboard, checkCircle };
struct BlockStyle {
  BlockIcon icon = BlockIcon::checkCircle;
  ui::Color colour = 0;
  std::string tag;
};
BlockStyle blockStyle(const std::string& kind, const app::MockPalette& pal);
// The entries of the budget menu: each of 30, 45, 60, 90, 120 below the plan's budget, then the
// whole budget (no minutes).
struct BudgetChoice {
  std::string label;
  std::optional<int64_t> minutes;
};
std::vector<BudgetChoice> budgetChoices(int64_t planBudgetMins);
std::string todaySubtitle(const app::DremaToday& day);
// The note under the buttons: the review-only note, the composed-for note, or none.
std::optional<std::string> todayNote(const app::DremaToday& day);

// What a panel for `goalId` shows of a hub record: another goal's record (or error) counts as
// not loaded; goal 0 never loads.
enum class RecordView { spinner, status, record };
RecordView todayView(const app::DeskFields& hub, int64_t goalId);
RecordView weekReviewView(const app::DeskFields& hub, int64_t goalId);

// ---- week review ----
// The week `delta` weeks from `weekOf` as YYYY-MM-DD; none when weekOf is no date.
std::optional<std::string> steppedWeek(const std::string& weekOf, int delta);
// "2 of 3", or "2 unplanned" when nothing was planned.
std::string subjectCount(const app::DremaSubjectWeek& s);
// The filled share of a subject's bar: done ÷ planned in 0…1, the whole bar when nothing was planned.
double subjectShare(const app::DremaSubjectWeek& s);
// The day and month of a note's date ("5 Mar").
std::string noteDay(const std::string& date);

}  // namespace plumo::desk
