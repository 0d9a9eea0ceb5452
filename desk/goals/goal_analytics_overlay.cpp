// A goal's analytics: days to the exam, the pace of its plan (or a prompt to build one), the
// readiness percentage, a bar per subject and the placement check's state.
#include <cstdio>

#include "app/state/app_state.h"
#include "desk/goals/goal_parts.h"
#include "desk/goals/goal_windows.h"
#include "desk/goals/goals_logic.h"
#include "desk/plan/plan_windows.h"
#include "desk/study/study_parts.h"
#include "desk/tokens/surface_status.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/scroll.h"

namespace plumo::desk {
namespace {

using goals::GoalIcon;
using study::line;
using study::textStyle;
using ui::El;

// A rounded track with a fill from the left, `value` (clamped to 0…1) of its width.
El bar(const app::MockPalette& pal, double value, ui::Color colour, double height) {
  ui::Color track = pal.isDark ? ui::Color(0x22FFFFFF) : ui::Color(0x1A21314B);
  // Scores come in from outside, so the value is clamped before use: 1.3 fills the whole track and
  // -0.2 draws no fill. The spoken label uses the clamped value too.
  double v = std::clamp(value, 0.0, 1.0);
  ui::Color deep = pal.accentDeep;
  char label[16];
  // A value from 0 to 1 with two decimals takes four characters, such as 0.37, so the buffer has
  // ample room.
  std::snprintf(label, sizeof label, "%.2f", v);
  return ui::box({.height = height,
                  .semanticRole = "bar",
                  .semanticValue = label,
                  .child = ui::customPaint({.painter = [track, v, colour, deep](cairo_t* cr, ui::Size s) {
                    // The radius is half the height, at most 6: a bar 7 high gets 3.5 and one 10
                    // high gets 5, both with fully round ends. The painter runs after bar has
                    // returned, so it holds copies of the colours and not a reference to the
                    // palette.
                    double r = std::min(6.0, s.height / 2);
                    auto rounded = [cr, r](double w, double h) {
                      // Starts afresh so that cairo does not draw a line from an earlier current
                      // point to the first arc. The four quarter arcs then run clockwise from the
                      // top right, and cairo joins them with the straight sides.
                      cairo_new_sub_path(cr);
                      cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
                      cairo_arc(cr, w - r, h - r, r, 0, M_PI / 2);
                      cairo_arc(cr, r, h - r, r, M_PI / 2, M_PI);
                      cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
                      cairo_close_path(cr);
                    };
                    rounded(s.width, s.height);
                    track.apply(cr);
                    cairo_fill(cr);
                    double w = s.width * v;
                    // Leaves before cairo_save, so saves and restores stay paired, and nothing is
                    // drawn for an empty bar.
                    if (w <= 0) return;
                    cairo_save(cr);
                    // The fill is the whole track shape cut off at w, not a narrower rounded
                    // shape. That way the left end follows the track's curve even when w is
                    // smaller than the radius, and the right edge stays straight until the bar is
                    // full. On a track 200 wide, 0.25 cuts at 50.
                    cairo_rectangle(cr, 0, 0, w, s.height);
                    cairo_clip(cr);
                    // Clipping has used up the rectangle's path, so the rounded shape is the only
                    // thing filled here.
                    rounded(s.width, s.height);
                    // The gradient spans the filled part, not the track, so the deep colour is
                    // reached at the end of the fill whatever the value.
                    cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, w, 0);
                    cairo_pattern_add_color_stop_rgba(g, 0, colour.r(), colour.g(), colour.b(), colour.a());
                    cairo_pattern_add_color_stop_rgba(g, 1, deep.r(), deep.g(), deep.b(), deep.a());
                    cairo_set_source(cr, g);
                    cairo_fill(cr);
                    // The context holds its own reference to the pattern once it is the source;
                    // this gives back the one from creating it. The restore after it lifts the
                    // clip.
                    cairo_pattern_destroy(g);
                    cairo_restore(cr);
                  }})});
}

El subjectTile(const app::MockPalette& pal, const goals::SubjectRow& row) {
  ui::TextStyle name = textStyle(headingStyle(), pal.ink);
  name.size = 14.5;
  // The name takes the spare width, which pushes the level to the right edge. A subject without a
  // level gets no second text, and the name has the row to itself.
  std::vector<El> top{ui::expanded(line(row.subject, name))};
  if (!row.level.empty()) top.push_back(line(row.level, textStyle(metaStyle(), pal.accentDeep)));
  return ui::box({.semanticRole = "subject",
                  .semanticLabel = row.subject,
                  .child = ui::column({ui::row(std::move(top)), ui::sized(NAN, 6), bar(pal, row.score, pal.accent, 7)}, 0,
                                      ui::MainAlign::start, ui::CrossAlign::stretch)});
}

// Stands in for the pace card when the goal has no entry in paceByGoal. The button hands over to
// the caller, which owns the building of a plan.
El noPace(const app::MockPalette& pal, std::function<void()> onBuildPlan) {
  ui::TextStyle head = textStyle(headingStyle(), pal.ink);
  head.size = 15;
  return ui::box({.padding = ui::Insets::all(16),
                  .decoration = {.color = pal.wash, .borderColor = pal.glassEdge, .borderWidth = 1, .radius = 14},
                  .semanticRole = "no pace",
                  .semanticLabel = "No pace to show",
                  .child = ui::column({line("No pace to show", head), ui::sized(NAN, 6),
                                       line("Whether you are on track is a question about dates. Build a plan and this says "
                                            "where your rate lands.",
                                            textStyle(metaStyle(), pal.inkMuted), 3),
                                       ui::sized(NAN, 12),
                                       ghostButton({.label = "Build my plan", .onPressed = std::move(onBuildPlan), .palette = &pal, .expand = true})},
                                      0, ui::MainAlign::start, ui::CrossAlign::stretch)});
}

class AnalyticsElement : public ui::StatefulElement {
 public:
  explicit AnalyticsElement(GoalAnalyticsOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  GoalAnalyticsOverlayProps props;
};

// Starts the loads and draws whatever the app state holds at the time. No results are kept here:
// build looks the goal up by id in the app state's maps again on each run.
class AnalyticsState : public study::HubState {
 public:
  void initState() override {
    const auto& p = element<AnalyticsElement>().props;
    listenTo(p.state);
    // The loads run from the scheduler, after initState has returned. The screen may be gone by
    // then, so the liveness handle is checked before this is touched, and the props are read anew
    // inside.
    root().scheduler().post([this, alive = liveness()] {
      if (alive.expired()) return;
      const auto& props = element<AnalyticsElement>().props;
      if (!props.state) return;
      (void)props.state->loadGoalDashboards(false);
      // An id of 0 is taken as a goal with no pace to ask for, so just the dashboards are
      // requested.
      if (props.goal.id != 0) (void)props.state->loadPace(props.goal.id);
    });
  }

  El build(ui::BuildContext&) override {
    const auto& p = element<AnalyticsElement>().props;
    const app::MockPalette& pal = *p.palette;
    // A width of exactly 720 still counts as wide. The flag sets the paddings here and the layout
    // of the placement row further down.
    bool narrow = root().viewSize().width < 720;
    El pane = glassPane({.palette = &pal, .child = content(pal, narrow), .radius = 16, .insets = ui::Insets::all(narrow ? 16 : 24)});
    return ui::box({.padding = ui::Insets::all(narrow ? 12 : 24),
                    .alignment = ui::Alignment::topCenter(),
                    .child = ui::maxWidth(640, ui::scrollView({.child = std::move(pane)}))});
  }

 private:
  // The order of the tests decides what is seen. Figures already there win over loading and
  // errors, so a reload or a failed refresh does not take them off the screen; then come the
  // spinner, the error and, last, the empty notice. Without an app state it goes straight to the
  // empty notice.
  El content(const app::MockPalette& pal, bool narrow) {
    const auto& p = element<AnalyticsElement>().props;
    const app::AppState* s = p.state;
    if (s) {
      auto it = s->goalDashboards.find(p.goal.id);
      if (it != s->goalDashboards.end()) return analytics(pal, it->second, narrow);
      if (s->goalDashboardsLoading) return ui::box({.height = 220, .child = study::spinner(pal)});
      // Not fetched is not "nothing to measure": offline, a sign-in or a failure says so.
      if (s->goalDashboardsError) {
        // A plain copy of the pointer for the retry lambda, which then does not depend on this
        // state object. It is not const as s is, because loading changes the app state. The retry
        // passes true where the first load passed false.
        app::AppState* hub = p.state;
        return ui::box({.minHeight = 232,
                        .child = surfaceStatus({.palette = &pal,
                                                .kind = classifySurfaceError(s->goalDashboardsError),
                                                .onRetry = [hub] { (void)hub->loadGoalDashboards(true); },
                                                .unboundedHeight = true})});
      }
    }
    return ui::box({.minHeight = 232,
                    .child = surfaceStatus({.palette = &pal,
                                            .kind = SurfaceStatusKind::empty,
                                            .title = "No progress to show yet",
                                            .message = "We don't have a course for \u201c" + p.goal.goal +
                                                       "\u201d yet, so there's nothing to measure. Add a plan or pick a goal "
                                                       "with content.",
                                            .unboundedHeight = true})});
  }

  // Reached from content once the app state and the goal's dashboard have been found, so p.state
  // is used without another null check. d refers into the app state's map and is read during this
  // build, not stored.
  El analytics(const app::MockPalette& pal, const app::DremaStudyDashboard& d, bool narrow) {
    const auto& p = element<AnalyticsElement>().props;
    auto rows = goals::subjectRows(d);
    // The readiness is worked out from the dashboard together with its subject rows, so the rows
    // have to come first. The percentage and the large bar both use this one value and cannot
    // disagree.
    double ready = goals::readiness(d, rows);
    ui::TextStyle name = textStyle(displayStyle(), pal.ink);
    name.size = 24;
    std::vector<El> header{ui::expanded(line(p.goal.goal, name, 2))};
    // The label is optional; without one the header is just the goal's name.
    if (auto days = goals::daysToExamLabel(d.daysToExam)) header.push_back(line(*days, textStyle(bodyStyle(), pal.inkMuted)));
    std::vector<El> parts{eyebrow("Goal analytics", pal), ui::sized(NAN, 6), ui::row(std::move(header)), ui::sized(NAN, 16)};

    const app::AppState* s = p.state;
    auto pace = s->paceByGoal.find(p.goal.id);
    // A find, not operator[], which would add an empty pace for the goal and hide the prompt for
    // good; the const pointer rules it out as well.
    if (pace == s->paceByGoal.end()) {
      parts.push_back(noPace(pal, p.onBuildPlan));
    } else {
      // More hours and a later date both lead to the goals window, since both are changed there.
      // The exam counts as fixed when its type holds more than blanks.
      parts.push_back(paceCard({.palette = &pal,
                                .pace = pace->second,
                                .examFixed = !app::trimmed(d.examType).empty(),
                                .onMoreHours = p.onOpenGoals,
                                .onFewerTopics = p.onOpenSyllabus,
                                .onLaterDate = p.onOpenGoals,
                                .onTellRuvo = p.onRevise}));
    }
    parts.push_back(ui::sized(NAN, 18));
    parts.push_back(ui::row({line(std::to_string(goals::readinessPercent(ready)) + "%", textStyle(numeralStyle(), pal.ink)),
                             ui::sized(8, NAN), line("ready", textStyle(bodyStyle(), pal.inkMuted))},
                            0, ui::MainAlign::start, ui::CrossAlign::end));
    parts.push_back(ui::sized(NAN, 8));
    parts.push_back(bar(pal, ready, pal.accent, 10));
    parts.push_back(ui::sized(NAN, 18));
    parts.push_back(eyebrow("By subject", pal));
    parts.push_back(ui::sized(NAN, 8));
    // With no rows there is nothing to draw bars from, so the section asks for the placement
    // check, which the row at the bottom offers.
    if (rows.empty()) {
      parts.push_back(line("Take the placement check to see where you stand in each subject.", textStyle(bodyStyle(), pal.inkMuted), 2));
    } else {
      std::vector<El> tiles;
      for (const auto& r : rows) tiles.push_back(subjectTile(pal, r));
      parts.push_back(ui::column(std::move(tiles), 10, ui::MainAlign::start, ui::CrossAlign::stretch));
    }
    parts.push_back(ui::sized(NAN, 18));
    parts.push_back(ui::box({.height = 1, .decoration = {.color = pal.glassEdge}}));
    parts.push_back(ui::sized(NAN, 14));
    // The check counts as done once the overall level is more than blanks; that switches both the
    // sentence and the button's label.
    parts.push_back(placementRow(pal, !app::trimmed(d.overallLevel).empty(), narrow));
    return ui::column(std::move(parts), 0, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  // Wide, the text takes what the two buttons leave free. Narrow, the buttons go below the text
  // and wrap onto a second line if needed.
  El placementRow(const app::MockPalette& pal, bool done, bool narrow) {
    const auto& p = element<AnalyticsElement>().props;
    ui::TextStyle meta = textStyle(metaStyle(), pal.inkMuted);
    meta.lineHeight = 1.4;
    El text = line(done ? "Placement done \u2014 retake it to re-measure your level."
                        : "Take a quick placement check so Ruvo can pitch each subject right.",
                   meta, 3);
    // In the wide row the buttons keep their own width.
    El syllabus = ghostButton({.label = "Open syllabus", .onPressed = p.onOpenSyllabus, .palette = &pal, .expand = narrow});
    // First check and retake share one callback; the label alone tells them apart.
    El check = highlighterButton({.label = done ? "Retake check" : "Take placement check", .icon = DeskIcon::checkCircle, .onPressed = p.onTakeCheck, .palette = &pal});
    if (narrow)
      return ui::column({std::move(text), ui::sized(NAN, 10),
                         ui::wrap({.spacing = 10, .runSpacing = 10, .children = {std::move(syllabus), std::move(check)}})},
                        0, ui::MainAlign::start, ui::CrossAlign::stretch);
    return ui::row({ui::expanded(std::move(text)), ui::sized(10, NAN), std::move(syllabus), ui::sized(10, NAN), std::move(check)}, 0,
                   ui::MainAlign::start, ui::CrossAlign::center);
  }
};

// Defined after the state class, because make_unique needs it complete.
std::unique_ptr<ui::State> AnalyticsElement::createState() const { return std::make_unique<AnalyticsState>(); }

}  // namespace

ui::El goalAnalyticsOverlay(GoalAnalyticsOverlayProps p) { return std::make_shared<AnalyticsElement>(std::move(p)); }

}  // namespace plumo::desk
