// The week review: one week of a goal looked back on, with steps to the week before and after.
// The record lives in the hub; the panel shows it only when it was loaded for this goal.
#include "app/state/app_state.h"
#include "desk/format/formats.h"
#include "desk/plan/plan_icons.h"
#include "desk/study/study_paint.h"
#include "desk/plan/plan_logic.h"
#include "desk/plan/plan_parts.h"
#include "desk/plan/plan_windows.h"
#include "desk/tokens/desk_tokens.h"
#include "desk/tokens/surface_status.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/tooltip.h"

namespace plumo::desk {
namespace {

using plan::line;
using plan::textStyle;
using ui::El;

// The tip serves as both the tooltip and the semantic label, since the button shows no text. The
// 20 px icon is centred in a 32 px box, which gives a larger area to tap.
El stepButton(const app::MockPalette& pal, bool back, const std::string& tip, std::function<void()> onTap) {
  El icon = back ? planIcon(PlanIcon::chevronLeft, 20, pal.inkMuted) : studyIcon(StudyIcon::chevronRight, 20, pal.inkMuted);
  El b = ui::box({.width = 32, .height = 32, .semanticRole = "button", .semanticLabel = tip, .child = ui::center(icon)});
  return ui::tooltip(tip, tapTarget(std::move(b), std::move(onTap)));
}

// Prints both numbers as they are and does no division, so a total of 0 is fine and reads "0 of
// 0". The caller picks the colour, because what counts as falling short differs between the
// figures.
El figure(const app::MockPalette& pal, int64_t value, int64_t total, const std::string& caption, ui::Color colour) {
  ui::TextStyle big = textStyle(numeralStyle(), colour);
  return plan::named("figure", caption,
                     ui::box({.minWidth = 160,
                              .child = ui::column({ui::row({line(std::to_string(value), big), ui::sized(6, NAN),
                                                            line("of " + std::to_string(total), textStyle(metaStyle(), pal.inkMuted))},
                                                           0, ui::MainAlign::start, ui::CrossAlign::end),
                                                   line(caption, textStyle(metaStyle(), pal.inkMuted))},
                                                  2, ui::MainAlign::start, ui::CrossAlign::start)}));
}

// Falling short changes two colours at once. With 2 done of 5 planned, the bar is accent and the
// count red; at 5 of 5, or more than planned, the bar is teal and the count muted.
El subjectRow(const app::MockPalette& pal, const app::DremaSubjectWeek& s) {
  const bool short_ = s.done < s.planned;
  const double share = subjectShare(s);
  const ui::Color fill = short_ ? pal.accent : pal.teal;
  const ui::Color track = pal.wash;
  // The painter runs after this function has returned, so it captures the share and colours by
  // value and holds no reference to the subject record.
  El bar = ui::customPaint({.painter = [share, fill, track](cairo_t* cr, ui::Size size) {
                              // Builds a bar with round ends from two half circles of radius h /
                              // 2, the right one first. Cairo joins the arcs with the lower edge,
                              // and closing the path draws the upper one.
                              auto pill = [cr](double w, double h) {
                                double r = h / 2;
                                // A width below the height would push the two caps past each
                                // other. At 200 by 7, a share of 0.01 gives a width of 2, which is
                                // raised to 7 and drawn as a full dot.
                                if (w < h) w = h;
                                cairo_new_sub_path(cr);
                                cairo_arc(cr, w - r, r, r, -M_PI / 2, M_PI / 2);
                                cairo_arc(cr, r, r, r, M_PI / 2, 1.5 * M_PI);
                                cairo_close_path(cr);
                              };
                              track.apply(cr);
                              pill(size.width, size.height);
                              cairo_fill(cr);
                              // A share of 0 has to be skipped here: pill would widen it to a dot
                              // and show progress where there is none.
                              if (share > 0) {
                                fill.apply(cr);
                                pill(size.width * share, size.height);
                                cairo_fill(cr);
                              }
                            },
                            .size = {NAN, 7}});
  return plan::named("subject", s.subject + " " + subjectCount(s),
                     ui::column({ui::row({ui::expanded(line(s.subject, textStyle(labelStyle(), pal.ink))),
                                          line(subjectCount(s), textStyle(metaStyle(), short_ ? ui::Color(kWarningRed) : pal.inkMuted))}),
                                 ui::sized(NAN, 7, bar)},
                                6, ui::MainAlign::start, ui::CrossAlign::stretch));
}

// The heading gives the full number of topics, while the list stops at five. With eight topics it
// says 8 and names the first five in the order they came.
El calibration(const app::MockPalette& pal, const std::vector<app::DremaMovedTopic>& topics, const std::string& label,
               const std::string& explanation, ui::Color colour) {
  std::vector<El> parts{line(label + " \u00b7 " + std::to_string(topics.size()), textStyle(labelStyle(), colour)),
                        line(explanation, textStyle(metaStyle(), pal.inkMuted), 3)};
  for (size_t i = 0; i < topics.size() && i < 5; ++i) parts.push_back(line(topics[i].title, textStyle(bodyStyle(), pal.ink)));
  return plan::tintedCard(colour, 0.08, 0.35, 12, ui::column(std::move(parts), 6, ui::MainAlign::start, ui::CrossAlign::stretch),
                          "calibration", label);
}

// Serves both directions: the flag chooses the icon, its colour, the words at the end and the
// semantic role, so the two lists in body differ only in the flag they pass.
El movedRow(const app::MockPalette& pal, const app::DremaMovedTopic& t, bool solid) {
  return plan::named(solid ? "moved solid" : "moved stale", t.title,
                     ui::row({studyIcon(solid ? StudyIcon::check : StudyIcon::trendDown, 18, solid ? pal.teal : ui::Color(kWarningRed)),
                              ui::sized(10, NAN), ui::expanded(line(t.title, textStyle(bodyStyle(), pal.ink))),
                              line(solid ? "now solid" : "went stale", textStyle(metaStyle(), pal.inkMuted))},
                             0, ui::MainAlign::start, ui::CrossAlign::center));
}

// Either text may be empty and is then left out; if both are, only the date remains. The date
// column is fixed at 52 so that the texts of all notes line up.
El noteRow(const app::MockPalette& pal, const app::DremaDayNote& n) {
  std::vector<El> said;
  if (!n.stuck.empty()) said.push_back(line(n.stuck, textStyle(bodyStyle(), pal.ink), 4));
  if (!n.slipped.empty()) said.push_back(line(n.slipped, textStyle(bodyStyle(), kWarningRed), 4));
  return plan::named("day note", n.date,
                     ui::row({ui::sized(52, NAN, line(noteDay(n.date), textStyle(metaStyle(), pal.inkMuted))),
                              ui::expanded(ui::column(std::move(said), 4, ui::MainAlign::start, ui::CrossAlign::stretch))},
                             0, ui::MainAlign::start, ui::CrossAlign::start));
}

class WeekReviewElement : public ui::StatefulElement {
 public:
  explicit WeekReviewElement(WeekReviewOverlayProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  WeekReviewOverlayProps props;
};

// Keeps only the week last asked for. The record itself is read from the app state in each build,
// so a finished load is shown without being copied here.
class WeekReviewState : public study::HubState {
 public:
  // The first load names no week and leaves the choice to loadWeekReview. A goal id of 0 stands
  // for no goal, and then nothing is requested.
  void initState() override {
    const auto& p = element<WeekReviewElement>().props;
    listenTo(p.state);
    root().afterFrame([this, alive = std::weak_ptr<void>(liveness())] {
      const auto& props = element<WeekReviewElement>().props;
      if (!alive.expired() && props.state && props.goalId != 0) (void)props.state->loadWeekReview(props.goalId);
    });
  }

  El build(ui::BuildContext&) override {
    const auto& p = element<WeekReviewElement>().props;
    const app::MockPalette& pal = *p.palette;
    // Worked out in each build from the current view size, so margins follow a resized window. A
    // width of 719 is narrow, 720 is not.
    const bool narrow = root().viewSize().width < 720;
    plan::PaneShape shape{.maxWidth = 660,
                          .margin = plan::panelMargin(narrow),
                          .inner = narrow ? ui::Insets{18, 22, 18, 20} : ui::Insets{30, 28, 30, 26}};
    return plan::planPane(pal, body(pal), shape);
  }

 private:
  // Chooses between spinner, status message and record. A null app state counts as status, so the
  // code after the two early returns may use p.state without checking it again.
  El body(const app::MockPalette& pal) {
    const auto& p = element<WeekReviewElement>().props;
    RecordView view = p.state ? weekReviewView(*p.state, p.goalId) : RecordView::status;
    if (view == RecordView::spinner) return plan::spinnerBlock(pal, 240);
    if (view == RecordView::status) {
      std::optional<std::string> error = p.state && p.goalId != 0 ? p.state->weekReviewError : std::nullopt;
      // Retry repeats the week in asked_, so after a failed step it asks for that same week.
      // Before the first step asked_ is empty, and retry equals the initial load.
      return ui::box({.minHeight = 240,
                      .child = surfaceStatus(panelStatus({.palette = &pal,
                                              .kind = classifySurfaceError(error),
                                              .title = "No week to review",
                                              .message = error,
                                              .icon = DeskIcon::book,
                                              .onRetry = [this] { load(asked_); },
                                              .unboundedHeight = true}))});
    }
    // Dereferenced unchecked: this relies on weekReviewView giving spinner or status whenever
    // there is no record for this goal. The reference is good for this build only, so handlers
    // below must copy what they use.
    const app::DremaWeekReview& w = *p.state->weekReview;
    ui::TextStyle headline = textStyle(displayStyle(), pal.ink);
    headline.weight = 700;
    const std::string head = prettyDay(w.weekOf) + " \u2014 " + prettyDay(w.weekEnd);
    // The step buttons go in before the check for an empty week, so the student can still step out
    // of a week that has nothing in it.
    std::vector<El> parts{
        ui::row({ui::expanded(eyebrow("Your week", pal)),
                 stepButton(pal, true, "The week before", [this] { step(-1); }),
                 stepButton(pal, false, "The week after", [this] { step(1); })},
                0, ui::MainAlign::start, ui::CrossAlign::center),
        plan::named("headline", head, line(head, headline, 2))};
    if (w.partialWeek)
      parts.push_back(line("The plan covered part of this week, so the planned figures are for the days it covered.",
                           textStyle(metaStyle(), pal.inkMuted), 3));
    // Ends the panel early, as figures and lists would have nothing to show. The note about a
    // partial week may still stand above this card.
    if (w.empty) {
      parts.push_back(plan::tintedCard(pal.inkMuted, 0.06, 0.25, 14,
                                       line("Nothing was planned or recorded in this week. Either it is before your plan "
                                            "started, or it has not happened yet.",
                                            textStyle(bodyStyle(), pal.inkMuted), 4),
                                       "empty week"));
      return ui::column(std::move(parts), 14, ui::MainAlign::start, ui::CrossAlign::stretch);
    }
    // Only the exact value "warn" turns the card red; any other tone, an empty one included, gives
    // teal.
    const ui::Color tone = w.observationTone == "warn" ? ui::Color(kWarningRed) : pal.teal;
    std::vector<El> obs{line(w.observation, textStyle(bodyStyle(), pal.ink), 6)};
    if (!w.suggestedInstruction.empty()) {
      auto change = p.onChangePlan;
      // Copied out of the record because the tap comes later, when another load may have replaced
      // the record that w refers to.
      std::string instruction = w.suggestedInstruction;
      obs.push_back(ui::row({highlighterButton({.label = "Change the plan",
                                                .onPressed = [change, instruction] { if (change) change(instruction); },
                                                .palette = &pal})}));
    }
    parts.push_back(plan::tintedCard(tone, 0.08, 0.35, 14, ui::column(std::move(obs), 10, ui::MainAlign::start, ui::CrossAlign::stretch),
                                     "observation", w.observationTone));
    // Side by side, the two figures need at least 160 + 24 + 160 = 344; in less room the second
    // goes below the first with a gap of 12. Missed topics are shown in red, missed days in the
    // milder deep accent. Equal counts, 0 of 0 among them, are teal.
    parts.push_back(ui::wrap(
        {.spacing = 24,
         .runSpacing = 12,
         .children = {figure(pal, w.doneTopics, w.plannedTopics, "topics covered",
                             w.doneTopics < w.plannedTopics ? ui::Color(kWarningRed) : pal.teal),
                      figure(pal, w.activeDays, w.plannedDays, "days worked",
                             w.activeDays < w.plannedDays ? pal.accentDeep : pal.teal)}}));
    if (!w.bySubject.empty()) {
      parts.push_back(eyebrow("Where the week went", pal));
      for (const auto& s : w.bySubject) parts.push_back(subjectRow(pal, s));
    }
    // The heading appears if either list has entries, and each card is then tested on its own, so
    // no card with a count of 0 is drawn.
    if (!w.sureAndWrong.empty() || !w.unsureAndRight.empty()) {
      parts.push_back(eyebrow("What you thought you knew", pal));
      if (!w.sureAndWrong.empty())
        parts.push_back(calibration(pal, w.sureAndWrong, "Sure, and wrong",
                                    "A misconception, not a gap. Reading it again will not shift it \u2014 work a question "
                                    "and find where it breaks.",
                                    kWarningRed));
      if (!w.unsureAndRight.empty())
        parts.push_back(calibration(pal, w.unsureAndRight, "Unsure, and right",
                                    "Right, but you did not know you were. Worth one more pass to make it reliable.",
                                    pal.accentDeep));
    }
    if (!w.gotSolid.empty() || !w.wentStale.empty()) {
      parts.push_back(eyebrow("Which way it moved", pal));
      // Each direction is capped at five separately, so a long list of solid topics cannot push
      // out the stale ones. At most ten rows are shown, and unlike the calibration cards they give
      // no total.
      for (size_t i = 0; i < w.gotSolid.size() && i < 5; ++i) parts.push_back(movedRow(pal, w.gotSolid[i], true));
      for (size_t i = 0; i < w.wentStale.size() && i < 5; ++i) parts.push_back(movedRow(pal, w.wentStale[i], false));
    }
    if (!w.notes.empty()) {
      parts.push_back(eyebrow("What you said", pal));
      // Notes are not capped in number; only the length of each text is limited, in noteRow.
      for (const auto& n : w.notes) parts.push_back(noteRow(pal, n));
    }
    return ui::column(std::move(parts), 14, ui::MainAlign::start, ui::CrossAlign::stretch);
  }

  // Shared by step and retry. It does nothing without an app state or with goal id 0, so callers
  // need not check for that. An empty week asks for the same record as the first load.
  void load(std::optional<std::string> weekOf) {
    const auto& p = element<WeekReviewElement>().props;
    if (p.state && p.goalId != 0) (void)p.state->loadWeekReview(p.goalId, std::move(weekOf));
  }

  // From the shown record's week, not from the week last asked for.
  void step(int delta) {
    const auto& p = element<WeekReviewElement>().props;
    // Stepping needs a record to count from, so the buttons have no effect until one is there.
    if (!p.state || !p.state->weekReview) return;
    // Because the shown week is the base, a second quick tap before the new record arrives does
    // not move two weeks on. If no week can be worked out, asked_ stays as it was and nothing is
    // loaded.
    auto week = steppedWeek(p.state->weekReview->weekOf, delta);
    if (!week) return;
    // Stored before the load starts, so that a retry after a failure already finds this week.
    asked_ = week;
    load(week);
  }

  // Empty until the first successful step. It is used for retrying only; what is on screen is
  // decided by the record in the app state.
  std::optional<std::string> asked_;
};

// Placed after WeekReviewState because make_unique needs the complete type.
std::unique_ptr<ui::State> WeekReviewElement::createState() const { return std::make_unique<WeekReviewState>(); }

}  // namespace

// The props are moved into the element. The palette they point to must stay valid for as long as
// the overlay can be rebuilt.
El weekReviewOverlay(WeekReviewOverlayProps p) { return std::make_shared<WeekReviewElement>(std::move(p)); }

}  // namespace plumo::desk
