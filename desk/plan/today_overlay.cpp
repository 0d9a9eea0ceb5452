// The today panel: the day's plan of one goal (headline, subtitle, blocks, the ways on), the
// "I have less time" menu and the close-the-day sheet. The day lives in the hub; the panel
// shows it only when it was loaded for this panel's goal.
#include "app/state/app_state.h"
#include "desk/format/formats.h"
#include "desk/plan/plan_icons.h"
#include "desk/study/study_paint.h"
#include "desk/plan/plan_logic.h"
#include "desk/plan/plan_parts.h"
#include "desk/plan/plan_windows.h"
#include "desk/tokens/desk_tokens.h"
#include "desk/tokens/surface_status.h"
#include "desk/tokens/growing_field.h"
#include "ui/layout.h"
#include "ui/native_field.h"
#include "ui/overlay.h"
#include "ui/root.h"
#include "ui/tooltip.h"

namespace plumo::desk {
namespace {

using plan::line;
using plan::textStyle;
using ui::El;

// The rules name their icons without knowing the painter's set, and this is where the two meet.
// The tick leaves the switch and shares the final return, so the function gives an icon on every
// path.
PlanIcon iconOf(BlockIcon i) {
  switch (i) {
    case BlockIcon::replay: return PlanIcon::replay;
    case BlockIcon::book: return PlanIcon::book;
    case BlockIcon::speak: return PlanIcon::speak;
    case BlockIcon::pencil: return PlanIcon::pencil;
    case BlockIcon::clipboard: return PlanIcon::clipboard;
    case BlockIcon::checkCircle: break;
  }
  return PlanIcon::checkCircle;
}

// The washed, outlined box that both the plan blocks and the rest-day note sit in; role and label
// may stay empty.
El rowFrame(const app::MockPalette& pal, El child, const std::string& role = {}, const std::string& label = {}) {
  return ui::box({.padding = {14, 12, 14, 12},
                  .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 12},
                  .semanticRole = role,
                  .semanticLabel = label,
                  .child = std::move(child)});
}

// One block of the day: icon, minutes, then tag, title and any remarks. Whether onTap is set
// decides three things together: the chevron, the role "block button" instead of "block", and the
// tap target around the row.
El blockRow(const app::MockPalette& pal, const app::DremaPlanBlock& b, std::function<void()> onTap) {
  BlockStyle st = blockStyle(b.kind, pal);
  ui::TextStyle mins = textStyle(labelStyle(), pal.ink);
  mins.weight = 700;
  ui::TextStyle tag = textStyle(eyebrowStyle(), st.colour);
  // A block without a title shows a dash so the line keeps its height; the semantic label further
  // down uses the title as it is.
  std::vector<El> texts{line(st.tag, tag), line(b.title.empty() ? "\u2014" : b.title, textStyle(labelStyle(), pal.ink))};
  if (b.partial) texts.push_back(line("continues tomorrow", textStyle(metaStyle(), pal.inkMuted)));
  if (b.fromMiss) texts.push_back(line("you got this one wrong", textStyle(metaStyle(), pal.inkMuted)));
  // The minutes have a fixed width of 68, so the titles of all rows start at the same x; the text
  // column takes what is left.
  std::vector<El> cells{planIcon(iconOf(st.icon), 20, st.colour), ui::sized(12, NAN),
                        ui::sized(68, NAN, line(hm(b.estMins), mins)),
                        ui::expanded(ui::column(std::move(texts), 2, ui::MainAlign::start, ui::CrossAlign::stretch))};
  if (onTap) cells.push_back(studyIcon(StudyIcon::chevronRight, 18, pal.inkMuted));
  El row = rowFrame(pal, ui::row(std::move(cells), 0, ui::MainAlign::start, ui::CrossAlign::center),
                    onTap ? "block button" : "block", st.tag + " " + b.title);
  // onTap is moved from here, so the chevron and the role above have to be decided first.
  return onTap ? tapTarget(std::move(row), std::move(onTap)) : row;
}

// The "I have less time" pill; its menu lists the shorter days the plan's budget allows.
class BudgetMenuElement : public ui::StatelessElement {
 public:
  // Only the pointer to the palette is kept, so the palette has to outlive the element.
  BudgetMenuElement(const app::MockPalette* pal, int64_t planBudgetMins,
                    std::function<void(std::optional<int64_t>)> onPick)
      : pal_(pal), planBudget_(planBudgetMins), onPick_(std::move(onPick)) {}
  El build(ui::BuildContext& ctx) const override {
    const app::MockPalette& pal = *pal_;
    El pill = ui::box({.padding = {12, 6, 10, 6},
                       .decoration = {.borderColor = pal.inkMuted.withOpacity(0.5), .borderWidth = 1, .radius = 999},
                       .semanticRole = "button",
                       .semanticLabel = "I have less time",
                       .child = ui::row({line("I have less time", textStyle(metaStyle(), pal.inkMuted)), ui::sized(4, NAN),
                                         planIcon(PlanIcon::chevronDown, 14, pal.inkMuted)},
                                        0, ui::MainAlign::start, ui::CrossAlign::center)});
    // The tap comes after build has returned, so the handler takes copies of the context, the
    // callback and the budget and does not refer back to this element.
    ui::BuildContext at = ctx;
    auto pick = onPick_;
    int64_t budget = planBudget_;
    return ui::tooltip("I have less time", tapTarget(std::move(pill), [at, pick, budget] {
                         std::vector<ui::MenuItem> items;
                         // The menu is made afresh at each tap. Every entry carries its own
                         // minutes, and the last one, the whole budget, carries none.
                         for (const auto& c : budgetChoices(budget)) {
                           auto minutes = c.minutes;
                           items.push_back({.label = c.label, .onSelected = [pick, minutes] {
                                              if (pick) pick(minutes);
                                            }});
                         }
                         // The position is read at the time of the tap, not at build, so it
                         // follows scrolling. The anchor is a strip of no height along the pill's
                         // lower edge, as wide as the pill.
                         ui::Rect r = at.rect();
                         (void)at.root().overlays().showMenu({r.x, r.y + r.height, r.width, 0}, std::move(items));
                       }));
  }

 private:
  const app::MockPalette* pal_;
  int64_t planBudget_;
  std::function<void(std::optional<int64_t>)> onPick_;
};

class TodayElement : public ui::StatefulElement {
 public:
  explicit TodayElement(TodayOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  TodayOverlayProps props;
};

// The panel's state keeps no copy of the day. It asks the hub to load, is rebuilt when the hub
// signals, and reads the hub again in body. Props are fetched from the element at each use, not
// stored, so a rebuild with new props is seen at once.
class TodayState : public study::HubState {
 public:
  void initState() override {
    const auto& p = element<TodayElement>().props;
    // Listening is set up before the load is requested, so the panel is already subscribed when
    // the load changes the hub.
    listenTo(p.state);
    root().afterFrame([this, alive = std::weak_ptr<void>(liveness())] {
      const auto& props = element<TodayElement>().props;
      if (!alive.expired() && props.state && props.goalId != 0) (void)props.state->loadToday(props.goalId);
    });
  }

  El build(ui::BuildContext&) override {
    const auto& p = element<TodayElement>().props;
    const app::MockPalette& pal = *p.palette;
    // The width is read at each build; below 720 both the outer margin and the inner padding
    // shrink.
    const bool narrow = root().viewSize().width < 720;
    plan::PaneShape shape{.maxWidth = 620,
                          .margin = plan::panelMargin(narrow),
                          .inner = narrow ? ui::Insets{18, 22, 18, 20} : ui::Insets{30, 28, 30, 26}};
    return plan::planPane(pal, body(pal), shape);
  }

 private:
  // Picks one of three bodies from todayView: a spinner, a status with ways to go on, or the day
  // itself.
  El body(const app::MockPalette& pal) {
    const auto& p = element<TodayElement>().props;
    // Without a hub the view is a status, so from the record branch on, the state pointer is set
    // and the hub holds a day.
    RecordView view = p.state ? todayView(*p.state, p.goalId) : RecordView::status;
    if (view == RecordView::spinner) return plan::spinnerBlock(pal, 220);
    if (view == RecordView::status) {
      // An error is read only for a real goal. With a goal set, todayView answers with a status
      // only when the hub's day fields belong to that goal, so another goal's error is not shown
      // here.
      std::optional<std::string> error = p.state && p.goalId != 0 ? p.state->todayError : std::nullopt;
      // The title and message describe a missing plan; when there is an error, the kind comes from
      // classifying it instead.
      SurfaceStatusProps s{.palette = &pal,
                           .kind = error ? classifySurfaceError(error) : SurfaceStatusKind::empty,
                           .title = "No plan yet",
                           .message = "A plan dates the work: what to start today, and whether the syllabus still fits "
                                      "before the exam.",
                           .icon = DeskIcon::book,
                           .unboundedHeight = true};
      // Retry needs a goal to load, because recompose does nothing for goal 0.
      if (p.goalId != 0) s.onRetry = [this] { recompose(std::nullopt); };
      if (p.onBuildPlan) {
        s.actionLabel = "Build my plan";
        s.onAction = p.onBuildPlan;
      }
      return ui::box({.minHeight = 220, .child = surfaceStatus(panelStatus(std::move(s)))});
    }
    // A reference into the hub, good for this build only; handlers that run later take copies of
    // what they need.
    const app::DremaToday& day = *p.state->today;
    ui::TextStyle headline = textStyle(displayStyle(), pal.ink);
    headline.weight = 700;
    const std::string head = day.isRest() ? "A rest day" : hm(day.totalMins());
    std::vector<El> headRow{ui::expanded(plan::named("headline", head, line(head, headline)))};
    // A rest day has no minutes to cut, so the menu is left out. Picking an entry loads the day
    // again with those minutes, or with none for the whole budget.
    if (!day.isRest())
      headRow.push_back(std::make_shared<BudgetMenuElement>(&pal, day.planBudgetMins,
                                                            [this](std::optional<int64_t> m) { recompose(m); }));
    std::vector<El> parts{eyebrow("Today", pal), ui::row(std::move(headRow), 8, ui::MainAlign::start, ui::CrossAlign::center),
                          plan::named("subtitle", todaySubtitle(day),
                                      line(todaySubtitle(day), textStyle(bodyStyle(), pal.inkMuted), 3))};
    // A rest day shows a note in place of its blocks, so the list is not even looked at.
    if (day.isRest()) {
      parts.push_back(rowFrame(pal, line("Nothing is scheduled. A plan with no slack is behind by Wednesday, so the slack "
                                         "is in the plan rather than taken from it.",
                                         textStyle(bodyStyle(), pal.inkMuted), 4),
                               "rest note"));
    } else {
      std::vector<El> blocks;
      for (const auto& b : day.blocks) {
        // Stays empty when the matching callback is missing, and blockRow then draws a plain row
        // that cannot be tapped.
        std::function<void()> tap;
        // The closing block is the only one the panel handles itself, by opening the sheet; the
        // others go out through onOpenBlock.
        if (b.kind == "close") {
          if (p.onCloseDay) tap = [this] { openCloseSheet(); };
        } else if (p.onOpenBlock) {
          auto open = p.onOpenBlock;
          // The block is copied into the handler because a reload can replace the hub's day
          // between this build and the tap.
          tap = [open, b] { open(b); };
        }
        blocks.push_back(blockRow(pal, b, std::move(tap)));
      }
      // With no blocks nothing is added, which avoids a double gap from an empty column.
      if (!blocks.empty()) parts.push_back(ui::column(std::move(blocks), 8, ui::MainAlign::start, ui::CrossAlign::stretch));
    }
    // Each way on appears only if its callback was given, and the row is dropped when none was.
    std::vector<El> ways;
    if (p.onWholePlan) ways.push_back(ghostButton({.label = "The whole plan", .onPressed = p.onWholePlan, .palette = &pal}));
    if (p.onSomethingCameUp)
      ways.push_back(ghostButton({.label = "Something has come up", .onPressed = p.onSomethingCameUp, .palette = &pal}));
    if (p.onLastWeek) ways.push_back(ghostButton({.label = "Last week", .onPressed = p.onLastWeek, .palette = &pal}));
    if (!ways.empty()) parts.push_back(ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(ways)}));
    if (auto note = todayNote(day)) parts.push_back(plan::named("note", *note, line(*note, textStyle(metaStyle(), pal.inkMuted), 4)));
    return ui::column(std::move(parts), 14, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  // Serves both the retry and the budget menu. No minutes means the plan's own budget. The result
  // of the call is dropped, since the new day or the error reaches the panel through the hub.
  void recompose(std::optional<int64_t> minutes) {
    const auto& p = element<TodayElement>().props;
    if (p.state && p.goalId != 0) (void)p.state->loadToday(p.goalId, minutes);
  }

  // The sheet's builder holds the palette pointer and a copy of the callback, not this state, so
  // the open sheet does not depend on the panel still being there.
  void openCloseSheet() {
    const auto& p = element<TodayElement>().props;
    const app::MockPalette* pal = p.palette;
    auto submit = p.onCloseDay;
    (void)root().overlays().showBottomSheet([pal, submit](ui::Closer close) {
      // The sheet knows nothing of overlays: it calls onDone, which here calls the closer with an
      // empty result.
      return closeSheet({.palette = pal, .onSubmitDay = submit, .onDone = [close] { close({}); }});
    });
  }
};

std::unique_ptr<ui::State> TodayElement::createState() const { return std::make_unique<TodayState>(); }

class CloseSheetElement : public ui::StatefulElement {
 public:
  explicit CloseSheetElement(CloseSheetProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  CloseSheetProps props;
};

// Holds the two answers and the effort while the sheet is open. Nothing is sent before the button
// is pressed, so closing the sheet in another way discards them.
class CloseSheetState : public ui::State {
 public:
  // The fields grow with their text, so each change rebuilds the sheet.
  void initState() override {
    for (auto* f : {stuck_.get(), didnt_.get()}) f->onChanged = [this](const std::string&) { setState(); };
  }
  void dispose() override {
    // The handlers hold this state, while the controllers are shared with the text fields and may
    // live a little longer, so the handlers are taken off first.
    for (auto* f : {stuck_.get(), didnt_.get()}) f->onChanged = nullptr;
  }
  El build(ui::BuildContext&) override {
    const auto& p = element<CloseSheetElement>().props;
    const app::MockPalette& pal = *p.palette;
    std::vector<El> dots;
    for (int n = 1; n <= 5; ++n) {
      // At most one dot matches, and none at the start because effort_ is 0 and the dots run from
      // 1 to 5. The choice shows in the fill, the missing border, the text colour and the role.
      const bool chosen = effort_ == n;
      El dot = ui::box({.width = 38,
                        .height = 38,
                        .decoration = chosen ? ui::Decoration{.color = pal.accent.withOpacity(0.22), .circle = true}
                                             : ui::Decoration{.color = pal.wash, .borderColor = pal.glassEdge,
                                                              .borderWidth = 1, .circle = true},
                        .semanticRole = chosen ? "effort selected" : "effort",
                        .semanticLabel = std::to_string(n),
                        .child = ui::center(line(std::to_string(n), textStyle(labelStyle(), chosen ? pal.accentDeep : pal.inkMuted)))});
      // n is captured by value, so each dot keeps its own number. The change goes through setState
      // because the dots must be drawn again; tapping the chosen dot again leaves it chosen.
      dots.push_back(tapTarget(std::move(dot), [this, n] { setState([this, n] { effort_ = n; }); }));
    }
    ui::TextStyle title = textStyle(headingStyle(), pal.ink);
    return ui::box(
        {.padding = {22, 20, 22, 22},
         .decoration = {.color = pal.paper, .radius = 20},
         .child = ui::column({line("How did it go?", title),
                              line("Thirty seconds. This is what the weekly review is made of.",
                                   textStyle(metaStyle(), pal.inkMuted), 2),
                              field(pal, stuck_, "What stuck?"), field(pal, didnt_, "What didn't?"),
                              line("How hard was today?", textStyle(labelStyle(), pal.ink)), ui::row(std::move(dots), 8),
                              highlighterButton({.label = "Done for today",
                                                 .onPressed = [this] { submit(); },
                                                 .palette = &pal,
                                                 .expand = true})},
                             12, ui::MainAlign::start, ui::CrossAlign::stretch)});
  }

 private:
  // The text is passed beside the controller so the frame can be sized to it, between one and two
  // lines. Field and frame get the same style, or the measured height would not match the text
  // drawn.
  static El field(const app::MockPalette& pal, const std::shared_ptr<ui::TextFieldController>& c, const std::string& hint) {
    ui::TextStyle style = textStyle(bodyStyle(), pal.ink);
    return growingField({.decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 12},
                         .field = ui::textField({.controller = c, .placeholder = hint, .multiline = true, .style = style}),
                         .text = c->text(), .style = style, .minLines = 1, .maxLines = 2});
  }
  // Reads everything it needs into locals before calling out: closing the sheet can end this
  // state, and the copies keep both callbacks usable until the end.
  void submit() {
    const auto& p = element<CloseSheetElement>().props;
    auto submitDay = p.onSubmitDay;
    auto done = p.onDone;
    // Answers are trimmed but not required; blank ones go out as empty strings.
    std::string stuck = app::trimmed(stuck_->text()), didnt = app::trimmed(didnt_->text());
    int effort = effort_;
    // The sheet goes at once, without waiting for the request (the hub's, through the shell).
    if (submitDay) submitDay(std::move(stuck), std::move(didnt), effort);
    // Runs even when there is no submit callback, so the button closes the sheet in either case.
    if (done) done();
  }

  // The controllers belong to the state and not to build, so typed text survives the rebuild that
  // each change causes.
  std::shared_ptr<ui::TextFieldController> stuck_ = std::make_shared<ui::TextFieldController>();
  std::shared_ptr<ui::TextFieldController> didnt_ = std::make_shared<ui::TextFieldController>();
  // 0 means no dot was chosen, and it is sent as 0 if the day is closed without choosing.
  int effort_ = 0;
};

std::unique_ptr<ui::State> CloseSheetElement::createState() const { return std::make_unique<CloseSheetState>(); }

}  // namespace

// These two functions are the way in from outside; the element and state classes stay private to
// this namespace.
El todayOverlay(TodayOverlayProps p) { return std::make_shared<TodayElement>(std::move(p)); }
El closeSheet(CloseSheetProps p) { return std::make_shared<CloseSheetElement>(std::move(p)); }

}  // namespace plumo::desk
