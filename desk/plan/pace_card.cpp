// The pace card: the verdict, one sentence, the rates, the projection and reserve, and the levers
// when the student is behind. A pure function of its props.
#include "desk/plan/plan_icons.h"
#include "desk/study/study_paint.h"
#include "desk/plan/plan_logic.h"
#include "desk/plan/plan_parts.h"
#include "desk/plan/plan_windows.h"
#include "desk/format/formats.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/layout.h"

namespace plumo::desk {
namespace {

using plan::line;
using plan::textStyle;
using ui::El;

// One rate with its unit, its caption and, when note is not empty, a third line below. The number
// and "topics / week" share a row aligned at the end of the cross axis, so the small unit sits at
// the foot of the large numeral.
El stat(const app::MockPalette& pal, double value, ui::Color colour, const std::string& caption,
        const std::string& note) {
  std::vector<El> parts{ui::row({line(rateText(value), textStyle(numeralStyle(), colour)), ui::sized(6, NAN),
                                 line("topics / week", textStyle(metaStyle(), pal.inkMuted))},
                                0, ui::MainAlign::start, ui::CrossAlign::end),
                        line(caption, textStyle(metaStyle(), pal.inkMuted))};
  // An empty note adds no line at all, so "Required from here" has two lines where the actual rate
  // has three.
  if (!note.empty()) parts.push_back(line(note, textStyle(metaStyle(), pal.inkMuted)));
  return ui::box({.minWidth = 180, .child = ui::column(std::move(parts), 2, ui::MainAlign::start, ui::CrossAlign::start)});
}

// A muted label and a bold value on one line; the space between them belongs to the label text.
El pair(const app::MockPalette& pal, const std::string& label, const std::string& value) {
  ui::TextStyle bold = textStyle(bodyStyle(), pal.ink);
  bold.weight = 700;
  return ui::row({line(label + " ", textStyle(bodyStyle(), pal.inkMuted)), line(value, bold)});
}

El deadLever(const app::MockPalette& pal) {
  return ui::box({.padding = {14, 8, 14, 8},
                  .decoration = {.color = pal.wash.withOpacity(0.5), .borderColor = pal.glassEdge.withOpacity(0.5),
                                 .borderWidth = 1, .radius = 999},
                  .semanticRole = "button disabled",
                  .semanticLabel = "A later exam date \u2014 not yours to move",
                  .child = ui::opacity(0.5, line("A later exam date \u2014 not yours to move",
                                                 textStyle(labelStyle(), pal.inkMuted)))});
}

}  // namespace

// The card grows from top to bottom in one vector: heading, sentence and rates are in every card,
// the projection and the levers only when their conditions hold. The palette pointer is
// dereferenced at once, so it must not be null. One tint, taken from the verdict, colours the
// heading, the spare-time chip and the card itself.
El paceCard(PaceCardProps p) {
  const app::MockPalette& pal = *p.palette;
  const app::DremaPace& pace = p.pace;
  const ui::Color tint = paceTint(pace.verdict, pal);
  ui::TextStyle heading = textStyle(headingStyle(), tint);
  heading.size = 22;
  // The actual rate turns red by comparing the unrounded numbers, not the printed ones: 2.96
  // against a required 3 prints as "3.0" and is still red. An actual rate equal to the required
  // one stays teal.
  std::vector<El> parts{
      ui::row({ui::expanded(plan::named("verdict", paceLabel(pace.verdict), line(paceLabel(pace.verdict), heading))),
               line(daysLeftText(pace.daysLeft), textStyle(metaStyle(), pal.inkMuted))}),
      line(paceSentence(pace), textStyle(bodyStyle(), pal.ink), 4),
      ui::wrap({.spacing = 24,
                .runSpacing = 12,
                .children = {stat(pal, pace.requiredPerWeek, pal.ink, "Required from here", ""),
                             stat(pal, pace.actualPerWeek14,
                                  pace.actualPerWeek14 < pace.requiredPerWeek ? ui::Color(kWarningRed) : pal.teal,
                                  "Actual \u00b7 last 14 days", "last 7: " + rateText(pace.actualPerWeek7))}})};
  // The finish dates, the spare days and the reserve are shown only with a projection; without one
  // the card goes straight from the rates to the levers or its end.
  if (pace.hasProjection()) {
    // The sign of spareDays picks both icon and wording: -10 gives the exclamation mark and an
    // "over" text, while 0 counts as spare and gets the tick.
    El chip = ui::box({.padding = {10, 5, 10, 5},
                       .decoration = {.color = tint.withOpacity(0.14), .radius = 999},
                       .child = ui::row({studyIcon(pace.spareDays < 0 ? StudyIcon::exclamation : StudyIcon::check, 14, tint),
                                         ui::sized(4, NAN), line(spareChipText(pace.spareDays), textStyle(labelStyle(), tint))},
                                        0, ui::MainAlign::start, ui::CrossAlign::center)});
    parts.push_back(ui::wrap({.spacing = 16,
                              .runSpacing = 8,
                              .children = {pair(pal, "Projected finish", prettyDay(pace.projectedFinish)),
                                           pair(pal, "New material ends", prettyDay(pace.newMaterialEnds)), chip}}));
    // The reserve has its own colour, separate from the verdict's tint: red as soon as the reserve
    // is not intact, whatever the heading says.
    ui::Color reserve = pace.revisionReserveIntact ? pal.inkMuted : ui::Color(kWarningRed);
    parts.push_back(ui::row({planIcon(PlanIcon::shield, 16, reserve), ui::sized(8, NAN),
                             ui::expanded(line(reserveLine(pace), textStyle(metaStyle(), reserve), 3))},
                            0, ui::MainAlign::start, ui::CrossAlign::start));
  }
  // Only "behind" and "stalled" bring out the levers; the other verdicts end the card above this
  // point.
  if (paceNeedsLevers(pace.verdict)) {
    std::vector<El> levers{ghostButton({.label = "More hours a week", .onPressed = p.onMoreHours, .palette = &pal}),
                           ghostButton({.label = "Fewer topics", .onPressed = p.onFewerTopics, .palette = &pal})};
    // The third lever keeps its place in either case, so the heading's count of three stays true
    // when the exam date is fixed.
    levers.push_back(p.examFixed ? deadLever(pal)
                                 : ghostButton({.label = "A later date", .onPressed = p.onLaterDate, .palette = &pal}));
    parts.push_back(ui::column({eyebrow("Three things change this", pal),
                                ui::wrap({.spacing = 8, .runSpacing = 8, .children = std::move(levers)}),
                                ui::row({highlighterButton({.label = "Tell Ruvo what happened",
                                                            .onPressed = p.onTellRuvo,
                                                            .palette = &pal})})},
                               10, ui::MainAlign::start, ui::CrossAlign::stretch));
  }
  // The verdict's label is also the card's semantic label under the role "pace", so the card can
  // be found and read without its text lines.
  return plan::tintedCard(tint, 0.07, 0.35, 14, ui::column(std::move(parts), 14, ui::MainAlign::start, ui::CrossAlign::stretch),
                          "pace", paceLabel(pace.verdict));
}

}  // namespace plumo::desk
