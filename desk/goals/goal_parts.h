// Pieces the goal windows share: their few icons, the selectable chip, a text field's frame, the
// warning line and the date picker's ranges.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/screens/palette.h"
#include "base/async/task.h"
#include "desk/format/iso_time.h"
#include "ui/element.h"
#include "ui/text.h"

namespace plumo::desk::goals {

enum class GoalIcon { star, starOutline, clock, calendar, calendarCross, more, chevron, upload, document, close, bin, assignment };
ui::El goalIcon(GoalIcon icon, double size, ui::Color color);

// A chip: `ink` fill when selected, `glass` otherwise; taps do nothing without `onTap`.
ui::El chip(const app::MockPalette& pal, const std::string& label, bool selected, std::function<void()> onTap);
// The frame of every text field of the goal windows (glass fill, glass-edge border, radius 11).
// Focused: a 1.4-wide `accent` border instead.
ui::El fieldFrame(const app::MockPalette& pal, ui::El child, double height, bool focused = false);
// The same frame round a multi-line field that grows with `text` from `minLines` to `maxLines`
// lines of `style`, then scrolls.
ui::El growingFieldFrame(const app::MockPalette& pal, ui::El field, const std::string& text, ui::TextStyle style,
                         int minLines, int maxLines, bool focused = false);
ui::El warningLine(const std::string& text);
// A row as wide as its children.
ui::El tightRow(std::vector<ui::El> children);

// The date `days` days from the date of the epoch instant `epochMs`, in the process's zone.
CivilDate localDatePlusDays(double epochMs, int days);
// Runs `then` with the picked date once the picker closes, while `alive` lives; nothing when cancelled.
void whenPicked(async::Task<std::optional<CivilDate>> picking, std::weak_ptr<void> alive,
                std::function<void(CivilDate)> then);
// 1 January of the current year plus `years`.
CivilDate newYearsDayIn(double epochMs, int years);

}  // namespace plumo::desk::goals
