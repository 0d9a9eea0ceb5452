/*
 * Lets the user pick a day from a month grid in a dialog and hands it back to a waiting coroutine.
 * pickDate opens the dialog and suspends; the grid's state holds the tentative choice and the
 * month on show, and each build derives the cells afresh through monthView. Arrows and day taps
 * change only that state. OK or Cancel calls onDone, which closes the dialog with the result that
 * pickDate then unpacks.
 */
#include "desk/plan/date_picker.h"

#include <chrono>

#include "desk/plan/plan_icons.h"
#include "desk/plan/plan_parts.h"
#include "desk/study/study_paint.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/layout.h"
#include "ui/overlay.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

using plan::line;
using plan::textStyle;
using ui::El;

const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Numbers months without a break across years, so they can be compared and stepped as plain
// integers: December 2025 is 24311, January 2026 is 24312.
int monthIndex(int year, int month) { return year * 12 + (month - 1); }

class MonthGridElement : public ui::StatefulElement {
 public:
  explicit MonthGridElement(MonthGridProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  MonthGridProps props;
};

class MonthGridState : public ui::State {
 public:
  // The grid opens on initial's month even when that day is out of range; then nothing is chosen
  // and OK starts disabled.
  void initState() override {
    const auto& p = element<MonthGridElement>().props;
    chosen_ = initialChoice(p.initial, p.first, p.last);
    year_ = p.initial.year;
    month_ = p.initial.month;
  }

  El build(ui::BuildContext&) override {
    const auto& p = element<MonthGridElement>().props;
    const app::MockPalette& pal = *p.palette;
    MonthView v = monthView(year_, month_, p.first, p.last, chosen_);
    // Captures by reference because it runs only during this build; the tap callback outlives it
    // and so copies delta. A disabled arrow gets no tap target, which is what keeps turn within
    // the allowed months.
    auto arrow = [&](bool back, const std::string& label, bool on, int delta) {
      ui::Color ink = on ? pal.ink : pal.inkMuted.withOpacity(0.4);
      El icon = back ? planIcon(PlanIcon::chevronLeft, 18, ink) : studyIcon(StudyIcon::chevronRight, 18, ink);
      El b = ui::box({.width = 32, .height = 32, .semanticRole = on ? "button" : "button disabled", .semanticLabel = label,
                      .child = ui::center(icon)});
      return on ? tapTarget(std::move(b), [this, delta] { setState([this, delta] { turn(delta); }); }) : b;
    };
    std::vector<El> weekdays;
    // Monday first, to match the blanks monthView puts in front. The 36 width and the gap of 2
    // repeat those of the day rows and should change with them.
    for (const char* d : {"M", "T", "W", "T", "F", "S", "S"})
      weekdays.push_back(ui::box({.width = 36, .height = 24, .child = ui::center(line(d, textStyle(metaStyle(), pal.inkMuted)))}));
    std::vector<El> rows{ui::row(std::move(weekdays), 2)};
    std::vector<El> week;
    for (const auto& c : v.cells) {
      El cell;
      if (c.day == 0) {
        cell = ui::sized(36, 36);
      } else {
        ui::Color ink = c.selected ? ui::Color(0xFF3A2708) : c.selectable ? pal.ink : pal.inkMuted.withOpacity(0.4);
        cell = ui::box({.width = 36,
                        .height = 36,
                        .decoration = {.color = c.selected ? pal.accent : ui::Color(), .circle = true},
                        .semanticRole = c.selected ? "day selected" : c.selectable ? "day" : "day disabled",
                        .semanticLabel = std::to_string(c.day),
                        .child = ui::center(line(std::to_string(c.day), textStyle(labelStyle(), ink)))});
        if (c.selectable) {
          // Copied by value, since c points into v, which is gone once build returns. Only
          // selectable days get here, so chosen_ stays within first and last.
          CivilDate d{v.year, v.month, c.day};
          cell = tapTarget(std::move(cell), [this, d] { setState([this, d] { chosen_ = d; }); });
        }
      }
      week.push_back(std::move(cell));
      // std::exchange leaves a truly empty vector behind, ready to collect the next seven.
      if (week.size() == 7) rows.push_back(ui::row(std::exchange(week, {}), 2));
    }
    // Takes the leftover days: 5 blanks and 31 days make 36 cells, so five full weeks and one cell
    // here.
    if (!week.empty()) rows.push_back(ui::row(std::move(week), 2));
    auto done = p.onDone;
    // The buttons keep this build's choice; a day tap rebuilds them with the new one.
    auto chosen = chosen_;
    return ui::box(
        {.width = 300,
         .padding = ui::Insets::all(16),
         .decoration = {.color = pal.paper, .radius = 16},
         .semanticRole = "date picker",
         .semanticLabel = v.title,
         .child = ui::column(
             {ui::row({arrow(true, "Previous month", v.canGoBack, -1),
                       ui::expanded(ui::center(line(v.title, textStyle(headingStyle(), pal.ink)))),
                       arrow(false, "Next month", v.canGoForward, 1)},
                      0, ui::MainAlign::start, ui::CrossAlign::center),
              ui::column(std::move(rows), 2, ui::MainAlign::start, ui::CrossAlign::center),
              ui::row({ui::spacer(), ghostButton({.label = "Cancel", .onPressed = [done] { if (done) done(std::nullopt); }, .palette = &pal}),
                       ui::sized(8, NAN),
                       highlighterButton({.label = "OK",
                                          .onPressed = [done, chosen] { if (done && chosen) done(chosen); },
                                          .palette = &pal,
                                          .enabled = chosen.has_value()})})},
             12, ui::MainAlign::start, ui::CrossAlign::stretch)});
  }

 private:
  // Steps through the month index so that years roll over: December 2025 plus 1 is 24312, which
  // splits into year 2026 and month 1. It checks no bounds itself.
  void turn(int delta) {
    int m = monthIndex(year_, month_) + delta;
    year_ = m / 12;
    month_ = m % 12 + 1;
  }
  // Survives paging, so OK can return a day from a month no longer on show.
  std::optional<CivilDate> chosen_;
  int year_ = 0, month_ = 1;
};

// Defined down here because make_unique needs MonthGridState complete.
std::unique_ptr<ui::State> MonthGridElement::createState() const { return std::make_unique<MonthGridState>(); }

}  // namespace

// Both bounds are inclusive. If first lies after last, no day passes and the result is empty.
std::optional<CivilDate> initialChoice(CivilDate initial, CivilDate first, CivilDate last) {
  if (initial < first || last < initial) return std::nullopt;
  return initial;
}

MonthView monthView(int year, int month, CivilDate first, CivilDate last, std::optional<CivilDate> selected) {
  using namespace std::chrono;
  MonthView v;
  v.year = year;
  v.month = month;
  v.title = std::string(kMonthNames[(month - 1) % 12]) + " " + std::to_string(year);
  // The parameters hide chrono's year, month and last, hence the full names. The month must be 1
  // to 12.
  const year_month ym{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month))};
  const weekday firstDay{sys_days(ym / 1)};
  // c_encoding counts from Sunday = 0, so a month starting on Monday gets (1 + 6) % 7 = 0 blanks
  // and one starting on Sunday gets 6.
  const unsigned blanks = (firstDay.c_encoding() + 6) % 7;  // Monday first
  // build recognises these leading gaps by their day of 0.
  v.cells.resize(blanks);
  const int days = static_cast<int>(static_cast<unsigned>((ym / std::chrono::last).day()));
  for (int d = 1; d <= days; ++d) {
    CivilDate date{year, month, d};
    v.cells.push_back({d, !(date < first) && !(last < date), selected && *selected == date});
  }
  // Compares whole months, not days: with first on 20 June, June can still be reached from July,
  // and its days 1 to 19 show as disabled.
  v.canGoBack = monthIndex(year, month) > monthIndex(first.year, first.month);
  v.canGoForward = monthIndex(year, month) < monthIndex(last.year, last.month);
  return v;
}

El monthGrid(MonthGridProps p) { return std::make_shared<MonthGridElement>(std::move(p)); }

async::Task<std::optional<CivilDate>> OverlayDatePicker::pickDate(CivilDate initial, CivilDate first, CivilDate last) {
  const app::MockPalette* pal = palette_;
  // Named, not a temporary in the co_await: GCC 12 destroys such temporaries twice.
  ui::OverlayBuilder grid = [pal, initial, first, last](ui::Closer close) {
    return monthGrid({.palette = pal, .initial = initial, .first = first, .last = last,
                      .onDone = [close](std::optional<CivilDate> d) { close(d); }});
  };
  std::any result = co_await root_.overlays().showDialog(grid);
  // The pointer form of any_cast yields null on another type instead of throwing. Cancel arrives
  // as an empty optional, and a result of any other type also counts as no date.
  if (auto* d = std::any_cast<std::optional<CivilDate>>(&result)) co_return *d;
  co_return std::nullopt;
}

}  // namespace plumo::desk
