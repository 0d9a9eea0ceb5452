// The availability sheet: study time on a weekday and on a weekend day, and the days away, edited
// on a copy of the goal's values and handed back once by "Save".
#include "desk/format/formats.h"
#include "desk/goals/goal_parts.h"
#include "desk/goals/goal_windows.h"
#include "desk/goals/goals_logic.h"
#include "desk/plan/date_picker.h"
#include "desk/study/study_parts.h"
#include "ui/root.h"
#include "ui/scroll.h"
#include "ui/tooltip.h"

namespace plumo::desk {
namespace {

using goals::GoalIcon;
using study::line;
using study::textStyle;
using ui::El;

// The selected look changes colours but not the border width or the padding, so choosing a chip
// does not shift its neighbours in the wrap.
El minsChip(const app::MockPalette& pal, const std::string& label, bool selected, std::function<void()> onTap) {
  ui::TextStyle style = textStyle(labelStyle(), selected ? pal.accentDeep : pal.inkMuted);
  style.size = 13;
  El face = ui::box({.padding = {12, 6, 12, 6},
                     .decoration = {.color = selected ? pal.accent.withOpacity(0.18) : ui::Color(0),
                                    .borderColor = selected ? pal.accent : pal.inkMuted.withOpacity(0.34),
                                    .borderWidth = 1,
                                    .radius = 999},
                     .semanticRole = selected ? "chip selected" : "chip",
                     .semanticLabel = label,
                     .child = line(label, style)});
  return tapTarget(std::move(face), std::move(onTap));
}

El awayChip(const app::MockPalette& pal, const std::string& day, std::function<void()> onRemove) {
  // A stored day that does not parse as a date is shown as it stands, so it can still be seen and
  // removed.
  auto date = isoDateOf(day);
  std::string shown = date ? fmtDate(*date) : day;
  El remove = ui::tooltip("Remove", tapTarget(ui::box({.width = 26,
                                                       .height = 26,
                                                       .semanticRole = "button",
                                                       .semanticLabel = "Remove " + shown,
                                                       .child = ui::center(goals::goalIcon(GoalIcon::close, 14, pal.inkMuted))}),
                                              std::move(onRemove)));
  // The right padding is smaller than the left because the 26 wide remove target already brings
  // space around its 14 wide icon.
  return ui::box({.padding = {12, 2, 4, 2},
                  .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 999},
                  .semanticRole = "away day",
                  .semanticLabel = shown,
                  .child = goals::tightRow({line(shown, textStyle(labelStyle(), pal.ink)), ui::sized(4, NAN), std::move(remove)})});
}

class SheetElement : public ui::StatefulElement {
 public:
  explicit SheetElement(AvailabilitySheetProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  AvailabilitySheetProps props;
};

class SheetState : public ui::State {
 public:
  // Copies the goal's values into the state. From here on build and save read these fields, and
  // the goal in the props stays untouched, so closing without "Save" drops the edits.
  void initState() override {
    const auto& g = element<SheetElement>().props.goal;
    weekday_ = g.weekdayMins;
    weekend_ = g.weekendMins;
    away_ = g.blackouts;
  }

  El build(ui::BuildContext&) override {
    const auto& p = element<SheetElement>().props;
    const app::MockPalette& pal = *p.palette;
    ui::TextStyle title = textStyle(displayStyle(), pal.ink);
    title.size = 21;
    std::vector<El> chips;
    // The lambdas capture day by copy although the loop variable is a reference: the handler
    // assigns a new list to away_, which would leave a reference into the old one dangling.
    for (const auto& day : away_)
      chips.push_back(awayChip(pal, day, [this, day] { setState([this, day] { away_ = goals::withoutAwayDay(away_, day); }); }));
    chips.push_back(ghostButton({.label = "+ Add a day", .onPressed = [this] { addBlackout(); }, .palette = &pal, .expand = true}));
    std::vector<El> parts{
        eyebrow("Your time", pal), ui::sized(NAN, 6), line(p.goal.goal, title, 2), ui::sized(NAN, 8),
        line("An estimate is enough \u2014 it is what every pace number is measured against, and it can change.",
             textStyle(bodyStyle(), pal.inkMuted), 3),
        ui::sized(NAN, 16), row(pal, "On a weekday", weekday_, [this](int64_t m) { setState([this, m] { weekday_ = m; }); }),
        ui::sized(NAN, 14), row(pal, "On a weekend day", weekend_, [this](int64_t m) { setState([this, m] { weekend_ = m; }); }),
        ui::sized(NAN, 18), eyebrow("Days you are away", pal), ui::sized(NAN, 8),
        ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(chips)}), ui::sized(NAN, 20),
        highlighterButton({.label = "Save", .onPressed = [this] { save(); }, .palette = &pal, .expand = true})};
    return ui::box({.padding = {20, 18, 20, 24},
                    .child = ui::scrollView({.child = ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch)})});
  }

 private:
  // One chip per option from timeOptions, with 0 shown as "None". A chip is selected when it
  // equals the current value exactly, so a stored value that is not among the options leaves the
  // row with no chip selected.
  El row(const app::MockPalette& pal, const std::string& label, int64_t current, std::function<void(int64_t)> pick) {
    std::vector<El> chips;
    for (int64_t m : goals::timeOptions())
      chips.push_back(minsChip(pal, m == 0 ? "None" : minsLabel(m), m == current, [pick, m] { pick(m); }));
    return ui::column({line(label, textStyle(labelStyle(), pal.ink)), ui::sized(NAN, 8),
                       ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(chips)})},
                      0, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  // Asks for a day and adds it to away_ once the answer arrives, which is after this method has
  // returned.
  void addBlackout() {
    const auto& p = element<SheetElement>().props;
    double now = root().scheduler().epochMillis();
    CivilDate today = goals::localDatePlusDays(now, 0);
    // A picker given in the props takes precedence. Otherwise one is made on the first use and
    // kept in a member, because a local one would be destroyed on return with its pick still
    // pending.
    if (!p.datePicker && !ownPicker_) ownPicker_ = std::make_unique<OverlayDatePicker>(root(), *p.palette);
    DatePicker& picker = p.datePicker ? *p.datePicker : *ownPicker_;
    // The liveness handle guards the callback, which uses this: the sheet may be closed before a
    // day is picked. The last argument is a New Year's Day three years on, so a clock in 2030
    // gives 1 January 2033.
    goals::whenPicked(picker.pickDate(today, today, goals::newYearsDayIn(now, 3)), liveness(), [this](CivilDate d) {
      std::string day = iso(d);
      setState([this, day] { away_ = goals::withAwayDay(away_, day); });
    });
  }

  void save() {
    const auto& p = element<SheetElement>().props;
    // Both callbacks are copied before either runs, because onSave may lead to the sheet being
    // rebuilt or removed, and p refers to the element's own props. Either may be empty, and the
    // values are handed over before the sheet is closed.
    auto onSave = p.onSave;
    auto close = p.onClose;
    if (onSave) onSave(weekday_, weekend_, away_);
    if (close) close();
  }

  // Minutes of study a day, in the same unit as the options in row.
  int64_t weekday_ = 0, weekend_ = 0;
  // Days as ISO date strings, changed through withAwayDay and withoutAwayDay, which return the
  // list to store.
  std::vector<std::string> away_;
  // Stays null as long as the props bring a picker or no day has been asked for.
  std::unique_ptr<DatePicker> ownPicker_;
};

// Defined down here because make_unique needs the complete SheetState.
std::unique_ptr<ui::State> SheetElement::createState() const { return std::make_unique<SheetState>(); }

}  // namespace

ui::El availabilitySheet(AvailabilitySheetProps p) { return std::make_shared<SheetElement>(std::move(p)); }

}  // namespace plumo::desk
