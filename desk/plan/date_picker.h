// Picking a calendar date: a month grid of ours on the element layer, in a dialog. Panels take a
// DatePicker so tests can answer it; days outside [first, last] cannot be chosen, and an initial
// date outside the range opens on its month with nothing chosen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/screens/palette.h"
#include "base/async/task.h"
#include "desk/format/iso_time.h"
#include "ui/element.h"

namespace plumo::ui {
class UiRoot;
}

namespace plumo::desk {

class DatePicker {
 public:
  virtual ~DatePicker() = default;
  // None when the student cancels.
  virtual async::Task<std::optional<CivilDate>> pickDate(CivilDate initial, CivilDate first, CivilDate last) = 0;
};

// The dialog on a root's overlays.
class OverlayDatePicker final : public DatePicker {
 public:
  OverlayDatePicker(ui::UiRoot& root, const app::MockPalette& palette) : root_(root), palette_(&palette) {}
  async::Task<std::optional<CivilDate>> pickDate(CivilDate initial, CivilDate first, CivilDate last) override;

 private:
  ui::UiRoot& root_;
  const app::MockPalette* palette_;
};

// One month of the grid, weeks from Monday: blanks (day 0) before the first day.
struct DayCell {
  int day = 0;
  bool selectable = false;
  bool selected = false;
};
struct MonthView {
  int year = 0, month = 0;
  std::string title;  // "March 2027"
  std::vector<DayCell> cells;
  bool canGoBack = false, canGoForward = false;
};
MonthView monthView(int year, int month, CivilDate first, CivilDate last, std::optional<CivilDate> selected);
// The chosen day the picker opens with: the initial date when it lies in the range.
std::optional<CivilDate> initialChoice(CivilDate initial, CivilDate first, CivilDate last);

struct MonthGridProps {
  const app::MockPalette* palette = &app::lightPalette;
  CivilDate initial{};
  CivilDate first{};
  CivilDate last{};
  std::function<void(std::optional<CivilDate>)> onDone{};  // none: cancelled
};
ui::El monthGrid(MonthGridProps p);

}  // namespace plumo::desk
