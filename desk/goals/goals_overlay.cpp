// The goals window: the account's goals as cards (primary star, target date, time line, options
// menu), the refine composer under one card, and the add form for a preset goal or a custom plan
// built by Ruvo from pasted text or a file.
#include "app/state/app_state.h"
#include "app/state/app_state_ruvo.h"
#include "desk/format/formats.h"
#include "desk/goals/goal_parts.h"
#include "desk/goals/goal_windows.h"
#include "desk/goals/goals_logic.h"
#include "desk/plan/date_picker.h"
#include "desk/study/study_parts.h"
#include "desk/tokens/surface_status.h"
#include "ui/native_field.h"
#include "ui/overlay.h"
#include "ui/root.h"
#include "ui/tooltip.h"
#include "ui/scroll.h"

namespace plumo::desk {
namespace {

using goals::GoalIcon;
using goals::goalIcon;
using study::line;
using study::textStyle;
using ui::El;

// The options button: its menu opens under the button's own rectangle.
class MenuButton : public ui::StatelessElement {
 public:
  // `items` is moved into the button, while the palette is only pointed to and has to outlive it.
  MenuButton(const app::MockPalette* pal, std::vector<ui::MenuItem> items) : pal_(pal), items_(std::move(items)) {}
  El build(ui::BuildContext& ctx) const override {
    // The tap comes after build has returned, so the closure keeps its own copies of the context
    // and the items rather than references to locals.
    ui::BuildContext at = ctx;
    auto items = items_;
    El face = ui::box({.width = 32,
                       .height = 32,
                       .semanticRole = "button",
                       .semanticLabel = "Goal options",
                       .child = ui::center(goalIcon(GoalIcon::more, 20, pal_->inkMuted))});
    return ui::tooltip("Goal options", tapTarget(std::move(face), [at, items] {
                         // The rectangle is read at the tap, not at build, so the menu follows a
                         // card that has moved since. The anchor handed over has no height and
                         // starts at the button's bottom edge.
                         ui::Rect r = at.rect();
                         (void)at.root().overlays().showMenu({r.x, r.y + r.height, r.width, 0}, items);
                       }));
  }

 private:
  const app::MockPalette* pal_;
  std::vector<ui::MenuItem> items_;
};

// Carries the props only. The state reads them afresh through element<GoalsElement>() wherever it
// needs them and keeps no copy of its own.
class GoalsElement : public ui::StatefulElement {
 public:
  explicit GoalsElement(GoalsOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  GoalsOverlayProps props;
};

// Holds what the student is typing and choosing, while the goals, the loading and building flags
// and the error texts live in the hub. A button starts one of the submit coroutines, the coroutine
// calls the hub, and the hub's signal rebuilds the window with the new state. Local changes go
// through setState. Work that finishes later is tied to liveness(), because the window may have
// closed by then.
class GoalsState : public study::HubState {
 public:
  void initState() override {
    const auto& p = element<GoalsElement>().props;
    listenTo(p.state);
    // Read once, when the window opens. A later change to the profile's goal doesn't move the
    // student's choice.
    if (p.state) preset_ = goals::initialPreset(p.state->profileGoal);
    for (auto* f : {name_.get(), source_.get(), refine_.get()}) {
      // Typing has to rebuild the window: whether "Refine" and "Build with Ruvo" are enabled, and
      // how tall the growing fields are, is worked out from the text during build.
      f->onChanged = [this](const std::string&) { setState(); };
      f->onFocusChanged = [this](bool) { setState(); };  // the focused field's border
    }
    // The load is posted, not called here, so it starts outside initState. By the time it runs the
    // window may be gone, so `alive` is tested before anything reached through `this`, and the hub
    // is looked up again from the props.
    root().scheduler().post([this, alive = liveness()] {
      if (alive.expired()) return;
      if (auto* s = element<GoalsElement>().props.state) (void)s->loadGoals(false);
    });
  }
  void dispose() override {
    // The callbacks capture `this`, but the controllers are shared with the field elements and may
    // outlive this state. They are cut before the base class disposes.
    for (auto* f : {name_.get(), source_.get(), refine_.get()}) f->onChanged = nullptr, f->onFocusChanged = nullptr;
    study::HubState::dispose();
  }

  El build(ui::BuildContext&) override {
    const auto& p = element<GoalsElement>().props;
    const app::MockPalette& pal = *p.palette;
    // Below 720 the outer margin drops from 24 to 12 and the pane's inset from 24 to 16, which
    // leaves the content 40 more in width.
    bool narrow = root().viewSize().width < 720;
    std::vector<El> parts{eyebrow("Your goals", pal), ui::sized(NAN, 6),
                          line("What you\u2019re working toward", textStyle(displayStyle(), pal.ink), 2), ui::sized(NAN, 8),
                          line("Add every exam you\u2019re preparing for. The starred one leads your Desk \u2014 you can "
                               "change it any time.",
                               textStyle(bodyStyle(), pal.inkMuted), 3),
                          ui::sized(NAN, 18), body(pal), ui::sized(NAN, 16)};
    // A guest's goals cannot be saved: the sign-in comes first, before any form to fill in.
    if (!guest())
      parts.push_back(formOpen_ ? addForm(pal)
                                : ghostButton({.label = "+ Add a goal",
                                               .onPressed = [this] { setState([this] { formOpen_ = true; }); },
                                               .palette = &pal,
                                               .expand = true}));
    El pane = glassPane({.palette = &pal,
                         .child = ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch),
                         .radius = 16,
                         .insets = ui::Insets::all(narrow ? 16 : 24)});
    // The scroll view sits inside the 640 limit and wraps the whole pane, so the heading and the
    // add form scroll together with the cards.
    return ui::box({.padding = ui::Insets::all(narrow ? 12 : 24),
                    .alignment = ui::Alignment::topCenter(),
                    .child = ui::maxWidth(640, ui::scrollView({.child = std::move(pane)}))});
  }

 private:
  app::AppState* hub() const { return element<GoalsElement>().props.state; }
  // No account to save goals to: a guest the learning service has not signed in.
  bool guest() const { return hub() && hub()->isGuest() && !hub()->dremaToken; }

  // ---- the list ----
  El body(const app::MockPalette& pal) {
    const auto& p = element<GoalsElement>().props;
    app::AppState* s = hub();
    if (!s) return ui::box({});
    // The order of these checks matters. A guest without goals sees the sign-in and never the
    // spinner or an error. Goals already loaded are shown even while a reload runs or after one
    // has failed, because loading and error are looked at only when the list is empty.
    if (guest() && s->goals.empty()) return signInNeed(pal);
    if (s->goals.empty()) {
      // Loading is tested before the error, so a retry shows the spinner even if the last error is
      // still set.
      if (s->goalsLoading) return ui::box({.height = 120, .child = study::spinner(pal)});
      if (s->goalsError) {
        return ui::box({.minHeight = 200,
                        .child = surfaceStatus({.palette = &pal,
                                                .kind = classifySurfaceError(s->goalsError),
                                                .onSignIn = p.onSignIn,
                                                .onRetry = [s] { (void)s->loadGoals(true); },
                                                .unboundedHeight = true})});
      }
      return line("No goals yet \u2014 add your first one below.", textStyle(bodyStyle(), pal.inkMuted), 2);
    }
    std::vector<El> cards;
    for (const auto& g : s->goals) {
      // The key is the goal's id, not its place in the list, so it stays with the goal when the
      // order changes, for instance after another goal becomes primary.
      cards.push_back(ui::keyed("goal" + std::to_string(g.id), card(pal, g)));
      // The composer sits right under its own card. The courseId test is needed as well as the id
      // match, because refineComposer dereferences courseId without checking it.
      if (composerGoal_ == g.id && g.courseId) cards.push_back(refineComposer(pal, g));
    }
    return ui::column(std::move(cards), 10, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  El signInNeed(const app::MockPalette& pal) {
    return ui::box({.minHeight = 200,
                    .child = surfaceStatus({.palette = &pal,
                                            .kind = SurfaceStatusKind::signIn,
                                            .onSignIn = element<GoalsElement>().props.onSignIn,
                                            .unboundedHeight = true})});
  }

  // Three tap areas nest here: the whole card opens the analytics, the time line opens the
  // availability sheet and the button at the end opens the menu.
  El card(const app::MockPalette& pal, const app::DremaGoal& g) {
    const auto& p = element<GoalsElement>().props;
    ui::Decoration d = g.isPrimary
                           ? ui::Decoration{.color = pal.accent.withOpacity(pal.isDark ? 0.16 : 0.10),
                                            .borderColor = pal.accent,
                                            .borderWidth = 1.5,
                                            .radius = 14}
                           : ui::Decoration{.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 14};
    ui::TextStyle nameStyle = textStyle(headingStyle(), pal.ink);
    nameStyle.size = 15.5;
    // The name is flexible and the "Primary" badge is not, so a long name gives way and the badge
    // keeps its width.
    std::vector<El> nameRow{ui::flexible(1, line(g.goal, nameStyle), false)};
    if (g.isPrimary) {
      nameRow.push_back(ui::sized(8, NAN));
      nameRow.push_back(ui::box({.padding = {7, 2, 7, 2},
                                 .decoration = {.color = pal.accent.withOpacity(0.20), .radius = 6},
                                 .child = line("Primary", textStyle(metaStyle(), pal.accentDeep))}));
    }
    goals::TimeLine time = goals::availabilityLine(g);
    ui::Color timeColour = time.prompt ? pal.accentDeep : pal.inkMuted;
    // The tap handlers own this copy. `g` refers into the hub's list, which can change between
    // this build and the tap.
    app::DremaGoal copy = g;
    El timeLine = tapTarget(ui::box({.semanticRole = "button",
                                     .semanticLabel = time.text,
                                     .child = ui::row({goalIcon(GoalIcon::clock, 14, timeColour), ui::sized(6, NAN),
                                                       ui::flexible(1, line(time.text, textStyle(metaStyle(), timeColour)),
                                                                    false)})}),
                            [this, copy] { editAvailability(copy); });
    El middle = ui::column({ui::row(std::move(nameRow)), ui::sized(NAN, 3),
                            line(dateLabel(g.examDate, root().scheduler()), textStyle(metaStyle(), pal.inkMuted)),
                            ui::sized(NAN, 5), std::move(timeLine)},
                           0, ui::MainAlign::start, ui::CrossAlign::stretch);
    El content = ui::row({goalIcon(g.isPrimary ? GoalIcon::star : GoalIcon::starOutline, 20,
                                   g.isPrimary ? pal.accentDeep : pal.inkMuted),
                          ui::sized(12, NAN), ui::expanded(std::move(middle)), ui::sized(8, NAN),
                          goalIcon(GoalIcon::chevron, 18, pal.inkMuted),
                          std::make_shared<MenuButton>(&pal, menuItems(g))});
    El box = ui::box({.padding = {14, 12, 8, 12},
                      .decoration = d,
                      .semanticRole = g.isPrimary ? "goal primary" : "goal",
                      .semanticLabel = g.goal,
                      .child = std::move(content)});
    auto open = p.onOpenAnalytics;
    // `open` is a copy of the callback and may be empty, in which case a tap on the card does
    // nothing.
    return tapTarget(std::move(box), [open, copy] {
      if (open) open(copy);
    });
  }

  // An entry's icon before its label at 14 in a 48-high row; "Remove" all in warning red. The
  // menu's panel is light on either palette, so the other icons take the light palette's muted ink.
  static ui::MenuItem menuItem(const goals::MenuEntry& e, std::function<void()> run) {
    bool remove = e.value == "remove";
    const ui::Color colour = remove ? kGoalWarning : app::lightPalette.inkMuted;
    // "refine" falls through to the bin here, but that value isn't used: the item below takes the
    // sparkle from the desk icons for it.
    goals::GoalIcon icon = e.value == "primary"     ? goals::GoalIcon::star
                           : e.value == "date"      ? goals::GoalIcon::calendar
                           : e.value == "cleardate" ? goals::GoalIcon::calendarCross
                                                    : goals::GoalIcon::bin;
    ui::MenuItem item{.label = e.label, .onSelected = std::move(run),
                      .icon = e.value == "refine" ? deskIcon(DeskIcon::sparkle, 20, colour) : goals::goalIcon(icon, 20, colour),
                      .height = 48};
    if (remove) item.color = kGoalWarning;
    return item;
  }

  // Turns the entries from goalMenuEntries into actions by matching their value strings, so a
  // value changed there must be changed here and in menuItem too. An entry that matches nothing
  // would show but have no action. Cards are built only when there is a hub, which is why `s` is
  // used without a check.
  std::vector<ui::MenuItem> menuItems(const app::DremaGoal& g) {
    std::vector<ui::MenuItem> items;
    app::AppState* s = hub();
    int64_t id = g.id;
    // The picker opens on the goal's present date. Without one this stays empty, and pickDate
    // chooses the starting day.
    auto initial = g.examDate ? isoDateOf(*g.examDate) : std::nullopt;
    for (const auto& e : goals::goalMenuEntries(g)) {
      std::function<void()> run;
      // This action captures the hub and the id but not the window, so it needs no liveness check.
      // The same goes for clearing the date and removing the goal.
      if (e.value == "primary") run = [s, id] { (void)s->setPrimaryGoal(id); };
      // The menu can outlive the window: its entries check that the window is still there.
      if (e.value == "date")
        run = [this, alive = liveness(), s, id, initial] {
          if (alive.expired()) return;
          // The inner callback also holds only the hub and the id. The date goes to the hub as ISO
          // text.
          pickDate(initial, [s, id](CivilDate d) { (void)s->setGoalDate(id, iso(d)); });
        };
      if (e.value == "cleardate") run = [s, id] { (void)s->setGoalDate(id, std::nullopt); };
      if (e.value == "refine")
        run = [this, alive = liveness(), id] {
          // Only the goal's id is stored, so opening the composer for one goal closes it for
          // another. The text in refine_ is left alone and carries over.
          if (!alive.expired()) setState([this, id] { composerGoal_ = id; });
        };
      if (e.value == "remove") run = [s, id] { (void)s->removeGoal(id); };
      items.push_back(menuItem(e, std::move(run)));
    }
    return items;
  }

  // Opens the picker from yesterday to 1 January six years on; runs `then` with a confirmed date.
  void pickDate(std::optional<CivilDate> initial, std::function<void(CivilDate)> then) {
    const auto& p = element<GoalsElement>().props;
    double now = root().scheduler().epochMillis();
    // Both limits come from the same `now`, so they can't disagree around midnight. During 2030
    // the last day offered would be 1 January 2036.
    CivilDate first = goals::localDatePlusDays(now, -1);
    CivilDate last = goals::newYearsDayIn(now, 6);
    // Made on first use and only when the props bring no picker. It is a member, not a local,
    // because the picking goes on after this function has returned.
    if (!p.datePicker && !ownPicker_) ownPicker_ = std::make_unique<OverlayDatePicker>(root(), *p.palette);
    DatePicker& picker = p.datePicker ? *p.datePicker : *ownPicker_;
    // Without an initial date the picker starts 30 days ahead. `then` may use the window freely:
    // whenPicked runs it only while the window lives, and not at all when the picking is
    // cancelled.
    goals::whenPicked(picker.pickDate(initial ? *initial : goals::localDatePlusDays(now, 30), first, last), liveness(),
                      std::move(then));
  }

  // The sheet's builder captures plain values and no `this`, so nothing in it reaches back into
  // this window. It works on its own copy of the goal, and changes come back only through onSave.
  void editAvailability(const app::DremaGoal& g) {
    const auto& p = element<GoalsElement>().props;
    app::AppState* s = hub();
    const app::MockPalette* pal = p.palette;
    DatePicker* pick = p.datePicker;
    int64_t id = g.id;
    (void)root().overlays().showBottomSheet([pal, g, s, id, pick](ui::Closer close) {
      return ui::box({.decoration = {.color = pal->paper},
                      .child = availabilitySheet(
                          {.palette = pal,
                           .goal = g,
                           .onSave = [s, id](int64_t weekday, int64_t weekend, std::vector<std::string> away) {
                             // The order differs on the two sides: the sheet reports weekday,
                             // weekend, days off, while the hub takes the days off first. Both
                             // minute values are plain int64_t, so the compiler wouldn't notice
                             // them swapped.
                             if (s) (void)s->setGoalAvailability(id, std::move(away), weekday, weekend);
                           },
                           .datePicker = pick,
                           .onClose = [close] { close({}); }})});
    });
  }

  // ---- refine composer ----
  El refineComposer(const app::MockPalette& pal, const app::DremaGoal& g) {
    // Not checked for null because body() gets this far only with a hub.
    app::AppState* s = hub();
    // Busy means this goal is being revised. A revision of another goal leaves this field open for
    // editing.
    bool busy = s->refiningGoalId && *s->refiningGoalId == g.id;
    ui::TextStyle fieldStyle = textStyle(bodyStyle(), pal.ink);
    fieldStyle.size = 14;
    const std::string hint =
        "Describe a change \u2014 \u201cadd a chapter on thermodynamics\u201d, \u201cmake it 4 weeks\u201d, \u201cdrop the "
        "history topics\u201d.";
    // While busy the entry is replaced by a plain line with the same text, so the text can't
    // change under a running revision. The semantics still report a text field, marked disabled,
    // with its value.
    El entry = busy ? ui::box({.padding = {10, 8, 10, 8},
                               .semanticRole = "textField",
                               .semanticLabel = hint,
                               .semanticValue = refine_->text(),
                               .semanticStates = ui::kSemanticDisabled,
                               .child = line(refine_->text(), textStyle(bodyStyle(), pal.inkMuted), 5)})
                    : ui::textField({.controller = refine_, .placeholder = hint, .multiline = true, .style = fieldStyle});
    El field = goals::growingFieldFrame(pal, std::move(entry), refine_->text(), fieldStyle, 2, 5, !busy && refine_->focused());
    std::vector<El> parts{eyebrow("Refine with Ruvo", pal), ui::sized(NAN, 8), std::move(field), ui::sized(NAN, 6),
                          line("Ruvo rebuilds the plan, so any topics you\u2019ve already ticked off will reset.",
                               textStyle(metaStyle(), pal.inkMuted), 2)};
    // The error belongs to the hub and stays until something resets it, as "Cancel" below does.
    if (s->planRefineError) {
      parts.push_back(ui::sized(NAN, 6));
      parts.push_back(goals::warningLine(*s->planRefineError));
    }
    El right;
    if (busy) {
      right = goals::tightRow({ui::sized(16, 16, study::spinner(pal)), ui::sized(8, NAN),
                       line("Revising\u2026", textStyle(metaStyle(), pal.inkMuted))});
    } else {
      int64_t id = g.id;
      // Safe to dereference only because body() shows the composer for goals with a courseId. The
      // ids are copied out so that the handler doesn't hold on to `g`.
      int64_t course = *g.courseId;
      // Text made only of spaces leaves the button disabled. submitRefine trims and tests again,
      // so it doesn't depend on the button's state.
      right = highlighterButton({.label = "Refine",
                                 .icon = DeskIcon::sparkle,
                                 .onPressed = [this, id, course] { (void)submitRefine(id, course); },
                                 .palette = &pal,
                                 .enabled = !app::trimmed(refine_->text()).empty()});
    }
    El cancel = ghostButton({.label = "Cancel",
                             .onPressed =
                                 [this, busy, s] {
                                   // Cancelling doesn't stop a running revision, so it is ignored
                                   // meanwhile. Closing here would hide the composer while the hub
                                   // went on working.
                                   if (busy) return;
                                   refine_->setText("");
                                   // Cleared in the hub, or the old warning would greet the
                                   // student the next time a composer opens, even under another
                                   // goal.
                                   s->planRefineError.reset();
                                   setState([this] { composerGoal_.reset(); });
                                 },
                             .palette = &pal,
                             .expand = true});
    parts.push_back(ui::sized(NAN, 10));
    parts.push_back(ui::row({ui::expanded(std::move(cancel)), ui::sized(10, NAN), std::move(right)}));
    return ui::box({.padding = ui::Insets::all(14),
                    .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 14},
                    .semanticRole = "composer",
                    .semanticLabel = g.goal,
                    .child = ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch)});
  }

  // The ids come by value because a coroutine's reference parameters could dangle once it
  // suspends.
  async::Task<void> submitRefine(int64_t goalId, int64_t courseId) {
    std::string text = app::trimmed(refine_->text());
    app::AppState* s = hub();
    if (text.empty() || !s) co_return;
    auto refining = s->refineCustomPlan(goalId, static_cast<uint64_t>(courseId), text);
    // The lines after this touch members with no check of their own, so they rely on guardedBy not
    // to resume once the window is gone.
    bool ok = co_await std::move(refining).guardedBy(liveness());
    // On failure the text and the composer stay as they are, so the student can read the hub's
    // error and try again without retyping.
    if (!ok) co_return;
    refine_->setText("");
    setState([this] { composerGoal_.reset(); });
  }

  // ---- add form ----
  bool planReady() const { return goals::planReady(name_->text(), fromFile_, fileBytes_.has_value(), source_->text()); }

  // One form serves two modes, chosen by custom_: a preset goal goes out through submitNew, a
  // custom plan through submitPlan. The target date is shared and survives a change of mode, as do
  // the other inputs.
  El addForm(const app::MockPalette& pal) {
    const auto& p = element<GoalsElement>().props;
    app::AppState* s = hub();
    bool building = s && s->planBuilding;
    std::vector<El> parts{eyebrow("New goal", pal), ui::sized(NAN, 10),
                          ui::wrap({.spacing = 8,
                                    .runSpacing = 8,
                                    .children = {goals::chip(pal, "Pick a preset", !custom_,
                                                             [this, s] {
                                                               // Asks the hub at the moment of the tap instead of
                                                               // using `building`, which is only as fresh as the
                                                               // last build. While a plan is built the mode stays
                                                               // put, so its progress remains in view.
                                                               if (s && s->planBuilding) return;
                                                               setState([this] { custom_ = false; });
                                                             }),
                                                 goals::chip(pal, "Build a custom plan", custom_, [this, s] {
                                                   if (s && s->planBuilding) return;
                                                   setState([this] { custom_ = true; });
                                                 })}}),
                          ui::sized(NAN, 12)};
    parts.push_back(custom_ ? customFields(pal, building) : presetFields(pal));
    parts.push_back(ui::sized(NAN, 12));
    parts.push_back(dateRow(pal));
    // Each mode shows only its own error. Changing the mode hides the other one without clearing
    // it; resetForm clears both.
    if (custom_ && s && s->planBuildError) {
      parts.push_back(ui::sized(NAN, 8));
      parts.push_back(goals::warningLine(*s->planBuildError));
    }
    if (!custom_ && s && s->addGoalError) {
      parts.push_back(ui::sized(NAN, 8));
      parts.push_back(goals::warningLine(*s->addGoalError));
      // A guest gets this far only with a dremaToken, since build() withholds the form from the
      // others. If adding the goal fails even so, the sign-in is offered beside the error.
      if (s->isGuest()) {
        parts.push_back(ui::sized(NAN, 8));
        parts.push_back(ui::align(ui::Alignment::centerLeft(),
                                  highlighterButton({.label = "Sign in with Google", .icon = DeskIcon::login, .onPressed = p.onSignIn, .palette = &pal})));
      }
    }
    El right;
    // The progress line takes the button's place, so a second build can't be started from here
    // while one is running.
    if (custom_ && building) {
      right = goals::tightRow({ui::sized(16, 16, study::spinner(pal)), ui::sized(8, NAN),
                       line("Ruvo is building your plan\u2026", textStyle(metaStyle(), pal.accentDeep))});
    } else if (custom_) {
      right = highlighterButton({.label = "Build with Ruvo",
                                 .icon = DeskIcon::sparkle,
                                 .onPressed = [this] { (void)submitPlan(); },
                                 .palette = &pal,
                                 .enabled = planReady()});
    } else {
      // Adding a preset is tracked by the local submitting_, unlike a plan build, whose flag
      // belongs to the hub.
      right = highlighterButton({.label = submitting_ ? "Adding\u2026" : "Add goal",
                                 .icon = DeskIcon::plus,
                                 .onPressed = [this] { (void)submitNew(); },
                                 .palette = &pal,
                                 .enabled = !submitting_});
    }
    El cancel = ghostButton({.label = "Cancel",
                             .onPressed =
                                 [this, s] {
                                   // During a build the form must keep its inputs: if the build
                                   // fails, they are what the student retries with.
                                   if (s && s->planBuilding) return;
                                   resetForm();
                                 },
                             .palette = &pal,
                             .expand = true});
    parts.push_back(ui::sized(NAN, 14));
    parts.push_back(ui::row({ui::expanded(std::move(cancel)), ui::sized(10, NAN), std::move(right)}));
    return ui::box({.padding = ui::Insets::all(16),
                    .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 14},
                    .semanticRole = "form",
                    .semanticLabel = "New goal",
                    .child = ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch)});
  }

  El presetFields(const app::MockPalette& pal) {
    std::vector<El> chips;
    // The name is compared with preset_ as a whole string, so exactly one chip is selected while
    // preset_ holds one of the presets. Each handler captures its own copy of the name.
    for (const auto& name : goals::presets())
      chips.push_back(goals::chip(pal, name, name == preset_, [this, name] { setState([this, name] { preset_ = name; }); }));
    return ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(chips)});
  }

  // A field that takes no editing while a plan is built: its text shows, the entry is withdrawn.
  // A multi-line one grows from `minLines` to `maxLines` with its text.
  El editable(const app::MockPalette& pal, const std::shared_ptr<ui::TextFieldController>& c, const std::string& hint,
              bool multiline, bool disabled, double height, int minLines = 1, int maxLines = 1) {
    ui::TextStyle style = textStyle(bodyStyle(), pal.ink);
    // Swapping the element, not just ignoring input, is what blocks editing. The controller keeps
    // its text, so the field comes back unchanged when the build ends without success.
    El field = disabled ? ui::box({.padding = {10, 8, 10, 8},
                                   .semanticRole = "textField",
                                   .semanticLabel = hint,
                                   .semanticValue = c->text(),
                                   .semanticStates = ui::kSemanticDisabled,
                                   .child = line(c->text(), textStyle(bodyStyle(), pal.inkMuted), multiline ? maxLines : 1)})
                        : ui::textField({.controller = c, .placeholder = hint, .multiline = multiline, .height = height, .style = style});
    bool focused = !disabled && c->focused();
    // A multi-line field takes its height from the text and the line limits, so `height` doesn't
    // reach its frame. That is why the syllabus field passes NAN for it.
    if (multiline) return goals::growingFieldFrame(pal, std::move(field), c->text(), style, minLines, maxLines, focused);
    return goals::fieldFrame(pal, std::move(field), height, focused);
  }

  // Pasted text and a chosen file can both be held at once. Switching the chips only changes which
  // is shown and sent, so going back loses nothing.
  El customFields(const app::MockPalette& pal, bool building) {
    std::vector<El> parts{
        editable(pal, name_, "Goal name \u2014 e.g. Organic Chemistry crash course", false, building, 38), ui::sized(NAN, 10),
        ui::wrap({.spacing = 8,
                  .runSpacing = 8,
                  .children = {goals::chip(pal, "Paste text", !fromFile_,
                                           [this] {
                                             if (hub() && hub()->planBuilding) return;
                                             setState([this] { fromFile_ = false; });
                                           }),
                               goals::chip(pal, "Upload file", fromFile_, [this] {
                                 if (hub() && hub()->planBuilding) return;
                                 setState([this] { fromFile_ = true; });
                               })}}),
        ui::sized(NAN, 10)};
    if (fromFile_)
      parts.push_back(filePicker(pal, building));
    else
      parts.push_back(editable(pal, source_,
                               "Paste a syllabus, an outline, or notes. Ruvo will shape it into chapters and topics.", true,
                               building, NAN, 4, 8));
    // The warning shows only beside the file picker. The flag outlasts a switch to pasted text and
    // goes away when a file is accepted or the form is reset.
    if (fileTooLarge_ && fromFile_) {
      parts.push_back(ui::sized(NAN, 6));
      parts.push_back(goals::warningLine("That file is over 20 MB."));
    }
    parts.push_back(ui::sized(NAN, 8));
    parts.push_back(line("Requires a Google sign-in \u2014 the plan is saved as a course only you can see.",
                         textStyle(metaStyle(), pal.inkMuted), 2));
    return ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  El filePicker(const app::MockPalette& pal, bool building) {
    ui::Decoration d{.color = pal.glass, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 11};
    // Whether bytes are held decides between the two faces: an invitation to choose a file, or the
    // chosen file with its size.
    if (!fileBytes_) {
      El face = ui::box({.padding = ui::Insets::all(14),
                         .decoration = d,
                         .semanticRole = building ? "button disabled" : "button",
                         .semanticLabel = "Choose a PDF or image",
                         .child = ui::row({goalIcon(GoalIcon::upload, 22, pal.accentDeep), ui::sized(12, NAN),
                                           ui::expanded(ui::column(
                                               {line("Choose a PDF or image", textStyle(labelStyle(), pal.ink)),
                                                line("Ruvo reads the file directly \u2014 a syllabus, a photo of notes\u2026",
                                                     textStyle(metaStyle(), pal.inkMuted), 2)},
                                               2, ui::MainAlign::start, ui::CrossAlign::stretch))})});
      // Returned without a tap target, so during a build the face can't open the file dialog. The
      // remove button below is left out for the same reason.
      if (building) return face;
      return tapTarget(std::move(face), [this] { (void)pickFile(); });
    }
    std::string text = goals::fileLine(fileName_, fileBytes_->size());
    std::vector<El> cells{goalIcon(GoalIcon::document, 20, pal.accentDeep), ui::sized(10, NAN),
                          ui::expanded(line(text, textStyle(bodyStyle(), pal.ink)))};
    if (!building)
      cells.push_back(tapTarget(ui::box({.width = 28,
                                         .height = 28,
                                         .semanticRole = "button",
                                         .semanticLabel = "Remove file",
                                         .child = ui::center(goalIcon(GoalIcon::close, 16, pal.inkMuted))}),
                                [this] {
                                  // The bytes, name and type describe one file and are cleared
                                  // together, or the next build could send a type that doesn't
                                  // belong to its bytes. Without bytes, planReady turns false in
                                  // upload mode.
                                  setState([this] {
                                    fileBytes_.reset();
                                    fileName_.reset();
                                    fileType_.reset();
                                  });
                                }));
    return ui::box({.padding = {12, 10, 8, 10}, .decoration = d, .semanticRole = "file", .semanticLabel = text, .child = ui::row(std::move(cells))});
  }

  El dateRow(const app::MockPalette& pal) {
    std::vector<El> cells{goalIcon(GoalIcon::calendar, 16, pal.inkMuted), ui::sized(8, NAN),
                          ui::expanded(line(target_ ? "Target \u00b7 " + fmtDate(*target_) : "No target date",
                                            textStyle(bodyStyle(), pal.ink)))};
    // Captures nothing, so each link depends only on what its own tap handler holds.
    auto link = [](const std::string& label, ui::Color c, std::function<void()> tap) {
      return tapTarget(ui::box({.padding = {6, 4, 6, 4}, .semanticRole = "link", .semanticLabel = label, .child = line(label, textStyle(labelStyle(), c))}),
                       std::move(tap));
    };
    // With no target yet, target_ is empty and pickDate starts 30 days ahead. Its callback may use
    // `this` because it runs only while the window lives.
    cells.push_back(link(target_ ? "Change" : "Set date", pal.accentDeep, [this] {
      pickDate(target_, [this](CivilDate d) { setState([this, d] { target_ = d; }); });
    }));
    // "Clear" is offered only when there is a date to drop. A goal or plan without a date is
    // allowed.
    if (target_) cells.push_back(link("Clear", pal.inkMuted, [this] { setState([this] { target_.reset(); }); }));
    return ui::row(std::move(cells), 0, ui::MainAlign::start, ui::CrossAlign::center);
  }

  async::Task<void> pickFile() {
    const auto& p = element<GoalsElement>().props;
    if (!p.pickFile) co_return;
    // The props are read before the wait only. After it the coroutine works with its own locals
    // and the members.
    auto picking = p.pickFile(goals::planFileExtensions(), p.planFileLimit);
    std::optional<app::PickedFile> file = co_await std::move(picking).guardedBy(liveness());
    if (!file) co_return;  // cancelled or unreadable: nothing changes
    if (file->tooLarge) {
      // Only the warning is raised. A file accepted earlier stays chosen and can still be built
      // from.
      setState([this] { fileTooLarge_ = true; });
      co_return;
    }
    // A file of zero bytes is dropped here, since has_value() on fileBytes_ is what planReady
    // takes as a file being there.
    if (file->bytes.empty()) co_return;
    // The type comes from the name alone, not the content: "Notes.PDF" gives "PDF", then
    // "application/pdf". A name without a known extension gives "application/octet-stream".
    std::string type = goals::mimeFor(goals::extensionOf(file->name));
    setState([this, &file, type] {
      fileTooLarge_ = false;
      // Moved, not copied, because a file can be large. `file` is captured by reference, so this
      // function has to run before the coroutine ends and its frame goes away.
      fileBytes_ = std::move(file->bytes);
      fileName_ = file->name;
      fileType_ = type;
    });
  }

  async::Task<void> submitNew() {
    std::string name = app::trimmed(preset_);
    app::AppState* s = hub();
    // submitting_ stops a second tap from adding the goal twice, even one that comes before the
    // disabled button is drawn.
    if (name.empty() || submitting_ || !s) co_return;
    setState([this] { submitting_ = true; });
    std::optional<std::string> date = target_ ? std::optional<std::string>(iso(*target_)) : std::nullopt;
    auto adding = s->addGoal(name, date);
    bool ok = co_await std::move(adding).guardedBy(liveness());
    // Success closes the form and drops the date, while preset_ keeps its value for the next time.
    // Failure only frees the button, leaving the form open with its date so that the hub's
    // addGoalError can be shown in it.
    setState([this, ok] {
      submitting_ = false;
      if (ok) {
        formOpen_ = false;
        target_.reset();
      }
    });
  }

  async::Task<void> submitPlan() {
    app::AppState* s = hub();
    if (!planReady() || !s) co_return;
    // Trimmed before it is compared and sent, so extra spaces around the name don't count as a new
    // name below.
    std::string name = app::trimmed(name_->text());
    // The goal a failed build made is built for again, as long as it keeps its name.
    int64_t reuse = keptGoalId_ && keptName_ == name ? *keptGoalId_ : 0;
    std::optional<std::string> date = target_ ? std::optional<std::string>(iso(*target_)) : std::nullopt;
    // Only the selected source goes out: an empty text with a file, or no file with a text. The
    // bytes are copied, not moved, so that the form still holds the file if the build fails.
    auto building = s->buildCustomPlan(name, fromFile_ ? std::string() : app::trimmed(source_->text()), date,
                                       fromFile_ ? fileBytes_ : std::nullopt, fromFile_ ? fileType_ : std::nullopt, reuse);
    bool ok = co_await std::move(building).guardedBy(liveness());
    if (ok) {
      resetForm();
      co_return;
    }
    // A failed build may leave its goal behind. If that goal has id 42, a retry under the same
    // name passes 42, while a changed name passes 0 and the kept id isn't used.
    if (s->planBuildGoalId) {
      keptGoalId_ = s->planBuildGoalId;
      keptName_ = name;
    }
    // Nothing local marks the failure, so this rebuild lets the form pick up the hub's
    // planBuildError and the end of the build.
    setState();
  }

  // Returns the add form to its closed, empty state, both after a finished plan and on "Cancel".
  // preset_ and the refine composer aren't part of it and keep their values.
  void resetForm() {
    name_->setText("");
    source_->setText("");
    if (app::AppState* s = hub()) {
      // These errors live in the hub and would otherwise outlast the form, showing up again as
      // soon as it is reopened.
      s->planBuildError.reset();
      s->addGoalError.reset();
    }
    setState([this] {
      formOpen_ = custom_ = fromFile_ = fileTooLarge_ = false;
      target_.reset();
      fileBytes_.reset();
      fileName_.reset();
      fileType_.reset();
      // Forgotten together with the name, so a later plan that happens to have the same name
      // starts with 0 and not with this goal's id.
      keptGoalId_.reset();
      keptName_.clear();
    });
  }

  bool formOpen_ = false, custom_ = false, fromFile_ = false;
  // Stands when there is no hub to read a profile from; otherwise initState replaces it.
  std::string preset_ = "JEE";
  std::optional<CivilDate> target_;
  std::shared_ptr<ui::TextFieldController> name_ = std::make_shared<ui::TextFieldController>();
  std::shared_ptr<ui::TextFieldController> source_ = std::make_shared<ui::TextFieldController>();
  // Set by pickFile and cleared with fileName_ and fileType_. Having a value means a file is
  // chosen, and pickFile never stores an empty one.
  std::optional<std::vector<uint8_t>> fileBytes_;
  std::optional<std::string> fileName_, fileType_;
  // The id of the goal whose composer is open, or none. An id whose goal has left the list matches
  // no card, so no composer shows for it.
  std::optional<int64_t> composerGoal_;
  std::shared_ptr<ui::TextFieldController> refine_ = std::make_shared<ui::TextFieldController>();
  // True from the tap on "Add goal" until the hub answers. Plan builds don't use it.
  bool submitting_ = false;
  bool fileTooLarge_ = false;
  // The goal a failed build left and the name it was built under. They are valid only as a pair:
  // the id is reused only while the trimmed name still equals keptName_.
  std::optional<int64_t> keptGoalId_;
  std::string keptName_;
  // Stays null when the props supply a picker. Once made, it is reused for each later date until
  // the state goes away.
  std::unique_ptr<DatePicker> ownPicker_;
};

std::unique_ptr<ui::State> GoalsElement::createState() const { return std::make_unique<GoalsState>(); }

}  // namespace

ui::El goalsOverlay(GoalsOverlayProps p) { return std::make_shared<GoalsElement>(std::move(p)); }

}  // namespace plumo::desk
