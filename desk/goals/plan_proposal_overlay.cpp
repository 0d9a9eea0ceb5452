// The plan proposal: the plan the service would make for a goal, seeded with what the student
// declared they know of its course, shown before anything is saved; "Start this plan" makes it.
#include <cmath>

#include "app/state/app_state.h"
#include "desk/goals/goal_parts.h"
#include "desk/goals/goal_windows.h"
#include "desk/goals/goals_logic.h"
#include "desk/study/declared_coverage.h"
#include "desk/study/study_parts.h"
#include "desk/tokens/surface_status.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/tooltip.h"
#include "ui/scroll.h"

namespace plumo::desk {
namespace {

using study::line;
using study::textStyle;
using ui::El;

// A legend entry: a 9 by 9 dot in the phase's colour beside its muted text. The same text is the
// semantic label, so a reader or test finds the entry by what it says rather than by its colour.
El key(const app::MockPalette& pal, ui::Color colour, const std::string& label) {
  return ui::box({.semanticRole = "key",
                  .semanticLabel = label,
                  .child = goals::tightRow({ui::box({.width = 9, .height = 9, .decoration = {.color = colour, .circle = true}}), ui::sized(6, NAN),
                                    line(label, textStyle(metaStyle(), pal.inkMuted))})});
}

// Draws the split between new material and revision, with a legend under it. The painter and the
// two keys each pick accent for new material and teal for revision on their own, so a colour
// changed in one place must be changed in the other.
El phaseBar(const app::MockPalette& pal, const app::DremaStudyPlan& plan) {
  // A fraction of the bar's width, used as it is by the painter: at 0.75 a bar 400 wide is accent
  // for the first 300 and teal for the last 100.
  double share = goals::newMaterialShare(plan);
  // Named by its share of new material, for readers and tests.
  std::string label = share >= 1 ? "all new material" : share <= 0 ? "all revision" : "new material then revision";
  // Taken as values because the painter captures copies: it can run after this function has
  // returned, when the references to the palette and plan may no longer hold.
  ui::Color accent = pal.accent, teal = pal.teal;
  El track = ui::box({.height = 10,
                      .semanticRole = "phase bar",
                      .semanticLabel = label,
                      .child = ui::customPaint({.painter = [share, accent, teal](cairo_t* cr, ui::Size sz) {
                        double r = sz.height / 2;
                        cairo_new_sub_path(cr);
                        // Two half circles of radius half the height (5 for a height of 10),
                        // joined by the closing line into a pill. Clipping to it rounds the outer
                        // ends of both colours, so the fills below can be plain rectangles.
                        cairo_arc(cr, sz.width - r, r, r, -M_PI / 2, M_PI / 2);
                        cairo_arc(cr, r, r, r, M_PI / 2, 3 * M_PI / 2);
                        cairo_close_path(cr);
                        cairo_clip(cr);
                        // Teal covers the whole pill first and the accent goes over its left part,
                        // so the order matters: painted the other way round, teal would hide the
                        // accent. A share of 0 leaves the bar all teal.
                        teal.apply(cr);
                        cairo_paint(cr);
                        accent.apply(cr);
                        cairo_rectangle(cr, 0, 0, sz.width * share, sz.height);
                        cairo_fill(cr);
                      }})});
  return ui::column({std::move(track), ui::sized(NAN, 8),
                     ui::wrap({.spacing = 14,
                               .runSpacing = 6,
                               .children = {key(pal, pal.accent, "New material to " + plan.newMaterialEnds),
                                            key(pal, pal.teal, std::to_string(plan.revisionReserveDays) + " days revision + mocks")}})},
                    0, ui::MainAlign::start, ui::CrossAlign::stretch);
}

// One tile of the summary. Number and caption are separate lines on screen but one semantic label,
// so 12 with "topics a week" is read as "12 topics a week".
El figure(const app::MockPalette& pal, int64_t number, const std::string& caption) {
  ui::TextStyle big = textStyle(numeralStyle(), pal.ink);
  big.size = 22;
  return ui::box({.padding = {14, 10, 14, 10},
                  .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 12},
                  .semanticRole = "figure",
                  .semanticLabel = std::to_string(number) + " " + caption,
                  .child = ui::column({line(std::to_string(number), big), line(caption, textStyle(metaStyle(), pal.inkMuted))}, 2,
                                      ui::MainAlign::start, ui::CrossAlign::start)});
}

// The warning card that body() adds when the plan leaves topics unscheduled. Its button runs the
// callback it is given, which is the same onSetTime that "Change my time" uses, so both lead to
// the same place.
El doesNotFit(const app::MockPalette& pal, int64_t topics, std::function<void()> moreHours) {
  ui::TextStyle head = textStyle(headingStyle(), kGoalWarning);
  head.size = 15;
  return ui::box({.padding = ui::Insets::all(14),
                  .decoration = {.color = ui::Color(kGoalWarning).withOpacity(0.10),
                                 .borderColor = ui::Color(kGoalWarning).withOpacity(0.40),
                                 .borderWidth = 1,
                                 .radius = 12},
                  .semanticRole = "shortfall",
                  .semanticLabel = std::to_string(topics) + " topics don't fit",
                  .child = ui::column({line(std::to_string(topics) + " topics don't fit", head), ui::sized(NAN, 6),
                                       line("They are not dropped \u2014 there is just no room before revision starts. More hours a "
                                            "week, a later date, or a narrower goal.",
                                            textStyle(metaStyle(), pal.inkMuted), 3),
                                       ui::sized(NAN, 10),
                                       ghostButton({.label = "More hours", .onPressed = std::move(moreHours), .palette = &pal, .expand = true})},
                                      0, ui::MainAlign::start, ui::CrossAlign::stretch)});
}

// One day of the first week. The date sits in a column 86 wide so that titles start at the same
// place in each row, and the titles take what the minutes leave free. A rest day is told apart by
// its muted title.
El dayRow(const app::MockPalette& pal, const app::DremaPlanDay& day) {
  goals::DayLine l = goals::dayLine(day);
  ui::TextStyle body = textStyle(bodyStyle(), l.rest ? pal.inkMuted : pal.ink);
  body.size = 14;
  return ui::box({.semanticRole = "day",
                  .semanticLabel = l.date + " | " + l.titles + " | " + l.minutes,
                  .child = ui::row({ui::sized(86, NAN, line(l.date, textStyle(metaStyle(), pal.inkMuted))),
                                    ui::expanded(line(l.titles, body)), ui::sized(8, NAN),
                                    line(l.minutes, textStyle(metaStyle(), pal.inkMuted))},
                                   0, ui::MainAlign::start, ui::CrossAlign::center)});
}

// Carries just the props. The state reads them through element() at each use instead of keeping a
// copy, so a rebuild with new props is picked up.
class ProposalElement : public ui::StatefulElement {
 public:
  explicit ProposalElement(PlanProposalOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  PlanProposalOverlayProps props;
};

// Holds what must outlive a single element: the previewed plan and whether a save is running.
// load() fills plan_, body() chooses what to show from plan_ and the AppState's busy and error
// fields, and accept() asks the AppState to start the plan.
class ProposalState : public study::HubState {
 public:
  void initState() override {
    const auto& p = element<ProposalElement>().props;
    listenTo(p.state);
    // Made just when the caller shares no coverage of its own; coverage() then falls back on it.
    if (!p.coverage) own_ = std::make_unique<DeclaredCoverage>();
    // Posted so that load(), which ends in setState, starts after initState has returned. The
    // state may be gone by the time the task runs, so the liveness token is checked before this is
    // touched.
    root().scheduler().post([this, alive = liveness()] {
      if (!alive.expired()) (void)load();
    });
  }

  El build(ui::BuildContext&) override {
    const auto& p = element<ProposalElement>().props;
    const app::MockPalette& pal = *p.palette;
    // Below 720 both margins shrink to leave room for content. A view 700 wide loses 12 a side
    // outside the pane and 16 a side inside, leaving 644; a view 1000 wide is held to 680 by
    // maxWidth, less 24 a side, leaving 632.
    bool narrow = root().viewSize().width < 720;
    El pane = glassPane({.palette = &pal, .child = body(pal), .radius = 16, .insets = ui::Insets::all(narrow ? 16 : 24)});
    return ui::box({.padding = ui::Insets::all(narrow ? 12 : 24),
                    .alignment = ui::Alignment::topCenter(),
                    .child = ui::maxWidth(680, ui::scrollView({.child = std::move(pane)}))});
  }

 private:
  DeclaredCoverage* coverage() {
    const auto& p = element<ProposalElement>().props;
    return p.coverage ? p.coverage : own_.get();
  }

  // Topic id → declared level for the goal's course; nothing without a course.
  app::DremaDeclared seed() {
    const auto& g = element<ProposalElement>().props.goal;
    app::DremaDeclared out;
    if (!g.courseId) return out;
    // Reads the coverage as it stands and does not wait for it, so load() makes sure it has been
    // read before calling this.
    for (const auto& [topic, level] : coverage()->seedFor(*g.courseId)) out.emplace_back(topic, level);
    return out;
  }

  // The shell replaces the element on each rebuild: what these need of it is copied before they
  // wait.
  async::Task<void> load() {
    const auto& p = element<ProposalElement>().props;
    app::AppState* s = p.state;
    int64_t goalId = p.goal.id;
    if (!s) co_return;
    // Coverage shared by the caller may already be read, and is then used at once. Without this
    // wait the preview could be seeded before the student's declared levels are there.
    if (!coverage()->loaded()) {
      auto reading = coverage()->load();
      co_await std::move(reading).guardedBy(liveness());
    }
    // seed() looks the element up afresh, so it does not depend on p, which may be stale after the
    // wait above. The goal id was copied for the same reason.
    auto previewing = s->previewPlan(goalId, seed());
    std::optional<app::DremaStudyPlan> plan = co_await std::move(previewing).guardedBy(liveness());
    // Stored even when no plan came back: plan_ is then empty and body() shows the status panel
    // with its retry.
    setState([this, &plan] { plan_ = std::move(plan); });
  }

  async::Task<void> accept() {
    const auto& p = element<ProposalElement>().props;
    app::AppState* s = p.state;
    auto accepted = p.onAccepted;
    // The button is disabled while saving_ is set, but a second press can arrive before the
    // redraw; this stops it from starting a second save.
    if (!s || saving_) co_return;
    setState([this] { saving_ = true; });
    auto starting = s->acceptPlan(p.goal.id, seed());
    bool ok = co_await std::move(starting).guardedBy(liveness());
    // Cleared whether or not the save worked, so that after a failure the button can be pressed
    // again.
    setState([this] { saving_ = false; });
    // The callback runs on success alone; otherwise the proposal stays open with its plan still in
    // plan_.
    if (ok && accepted) accepted();
  }

  El body(const app::MockPalette& pal) {
    const auto& p = element<ProposalElement>().props;
    const app::AppState* s = p.state;
    bool busy = s && s->planBusy;
    // The spinner needs both conditions: once a plan is held it stays on screen while planBusy is
    // set, instead of being replaced by a spinner.
    if (!plan_ && busy) return ui::box({.height = 240, .child = study::spinner(pal)});
    if (!plan_) {
      // With no error the panel takes the loading kind, which covers the first frame, before the
      // posted load() has begun.
      std::optional<std::string> error = s ? s->planError : std::nullopt;
      return ui::box({.minHeight = 240,
                      .child = surfaceStatus(panelStatus({.palette = &pal,
                                              .kind = error ? classifySurfaceError(error) : SurfaceStatusKind::loading,
                                              .title = "No plan can be built yet",
                                              .message = error,
                                              .onRetry = [this] { (void)load(); },
                                              .actionLabel = "Set my time",
                                              .onAction = p.onSetTime,
                                              .unboundedHeight = true}))});
    }
    const app::DremaStudyPlan& plan = *plan_;
    ui::TextStyle name = textStyle(displayStyle(), pal.ink);
    name.size = 24;
    std::vector<El> parts{eyebrow("Your plan", pal), ui::sized(NAN, 6), line(p.goal.goal, name, 2), ui::sized(NAN, 4),
                          line(std::to_string(plan.runwayDays) + " days to " + plan.examDate, textStyle(bodyStyle(), pal.inkMuted)),
                          ui::sized(NAN, 16), phaseBar(pal, plan), ui::sized(NAN, 16),
                          ui::wrap({.spacing = 10,
                                    .runSpacing = 10,
                                    .children = {figure(pal, plan.weeklyTargetTopics, "topics a week"),
                                                 figure(pal, plan.scheduledTopics, "topics to cover"),
                                                 figure(pal, plan.revisionReserveDays, "days held back")}})};
    // The card appears for any count but zero, so a plan that fits shows no warning at all.
    if (plan.unscheduledTopics != 0) {
      parts.push_back(ui::sized(NAN, 14));
      parts.push_back(doesNotFit(pal, plan.unscheduledTopics, p.onSetTime));
    }
    parts.push_back(ui::sized(NAN, 18));
    parts.push_back(eyebrow("Your first week", pal));
    parts.push_back(ui::sized(NAN, 8));
    std::vector<El> days;
    for (const auto& d : goals::firstWeek(plan)) days.push_back(dayRow(pal, d));
    parts.push_back(ui::column(std::move(days), 6, ui::MainAlign::start, ui::CrossAlign::stretch));
    parts.push_back(ui::sized(NAN, 18));
    // Label and enabled state both follow saving_, which accept() changes through setState so that
    // this row is rebuilt.
    parts.push_back(ui::row({ui::expanded(highlighterButton({.label = saving_ ? "Saving\u2026" : "Start this plan",
                                                             .onPressed = [this] { (void)accept(); },
                                                             .palette = &pal,
                                                             .expand = true,
                                                             .enabled = !saving_})),
                             ui::sized(10, NAN),
                             ui::expanded(ghostButton({.label = "Change my time", .onPressed = p.onSetTime, .palette = &pal, .expand = true}))}));
    parts.push_back(ui::sized(NAN, 8));
    parts.push_back(line("Nothing is saved until you start it.", textStyle(metaStyle(), pal.inkMuted)));
    return ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  std::unique_ptr<DeclaredCoverage> own_;
  // Empty until a preview succeeds; body() relies on that to choose between the status views and
  // the plan.
  std::optional<app::DremaStudyPlan> plan_;
  bool saving_ = false;
};

std::unique_ptr<ui::State> ProposalElement::createState() const { return std::make_unique<ProposalState>(); }

}  // namespace

ui::El planProposalOverlay(PlanProposalOverlayProps p) { return std::make_shared<ProposalElement>(std::move(p)); }

}  // namespace plumo::desk
