/*
 * Draws the small parts the goal windows share, namely vector icons, choice chips, field frames
 * and a warning line, and adds a few helpers for dates. Icons are laid out in fractions of their
 * size and stroked or filled with cairo when painted, so one description serves all sizes. The
 * parts hold no state: what is selected or focused comes in as an argument. The date helpers work
 * from a wall-clock reading in milliseconds and give local calendar dates, and whenPicked connects
 * an awaited pick to a callback.
 */
#include "desk/goals/goal_parts.h"

#include <cairo.h>

#include <cmath>

#include "desk/goals/goal_windows.h"
#include "desk/study/study_parts.h"
#include "desk/tokens/animated_box.h"
#include "desk/tokens/desk_tokens.h"
#include "desk/tokens/growing_field.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/strokes.h"
#include "ui/text.h"

namespace plumo::desk::goals {
namespace {

using ui::strokes::polyline;
using ui::strokes::ring;
using ui::strokes::segments;

// The centre sits slightly below the middle: for a size of 100 the call gets (50, 54) with radii
// 46 and 20.
void starPath(cairo_t* cr, double s) { ui::strokes::star(cr, s / 2, s / 2 + 0.04 * s, 0.46 * s, 0.2 * s); }

void paint(cairo_t* cr, GoalIcon icon, double s, ui::Color c) {
  // The line is 9 % of the size but at least 1.2, so small icons do not fade: size 12 would give
  // 1.08 and gets 1.2, while 20 gets 1.8.
  ui::strokes::pen(cr, c, std::max(1.2, s * 0.09));
  switch (icon) {
    case GoalIcon::star:
      starPath(cr, s);
      cairo_fill(cr);
      break;
    case GoalIcon::starOutline:
      starPath(cr, s);
      cairo_stroke(cr);
      break;
    case GoalIcon::clock:
      ring(cr, s / 2, s / 2, s * 0.4);
      // Points are fractions of the size, scaled by the s passed last: at size 20, 0.5 lands on
      // 10.
      polyline(cr, {{0.5, 0.28}, {0.5, 0.5}, {0.66, 0.6}}, s);
      cairo_stroke(cr);
      break;
    case GoalIcon::calendar:
    case GoalIcon::calendarCross:
      cairo_rectangle(cr, s * 0.14, s * 0.2, s * 0.72, s * 0.66);
      segments(cr, {{0.14, 0.38, 0.86, 0.38}, {0.34, 0.12, 0.34, 0.26}, {0.66, 0.12, 0.66, 0.26}}, s);
      // The two calendars share everything but this cross, which joins the same path and is drawn
      // by the one stroke below.
      if (icon == GoalIcon::calendarCross) segments(cr, {{0.38, 0.5, 0.62, 0.74}, {0.62, 0.5, 0.38, 0.74}}, s);
      cairo_stroke(cr);
      break;
    case GoalIcon::more:
      // Filled one by one inside the loop, which empties the path before the next dot is added.
      for (double y : {0.25, 0.5, 0.75}) {
        ring(cr, s / 2, s * y, s * 0.08);
        cairo_fill(cr);
      }
      break;
    case GoalIcon::chevron:
      polyline(cr, {{0.4, 0.25}, {0.65, 0.5}, {0.4, 0.75}}, s);
      cairo_stroke(cr);
      break;
    case GoalIcon::upload:
      segments(cr, {{0.5, 0.7, 0.5, 0.18}}, s);
      polyline(cr, {{0.3, 0.38}, {0.5, 0.18}, {0.7, 0.38}}, s);
      segments(cr, {{0.18, 0.82, 0.82, 0.82}}, s);
      cairo_stroke(cr);
      break;
    case GoalIcon::document:
      polyline(cr, {{0.24, 0.1}, {0.6, 0.1}, {0.78, 0.28}, {0.78, 0.9}, {0.24, 0.9}}, s);
      cairo_close_path(cr);
      cairo_stroke(cr);
      break;
    case GoalIcon::close:
      segments(cr, {{0.28, 0.28, 0.72, 0.72}, {0.72, 0.28, 0.28, 0.72}}, s);
      cairo_stroke(cr);
      break;
    case GoalIcon::bin:
      segments(cr, {{0.18, 0.26, 0.82, 0.26}, {0.4, 0.14, 0.6, 0.14}}, s);
      polyline(cr, {{0.26, 0.26}, {0.32, 0.88}, {0.68, 0.88}, {0.74, 0.26}}, s);
      cairo_stroke(cr);
      break;
    case GoalIcon::assignment:
      cairo_rectangle(cr, s * 0.2, s * 0.14, s * 0.6, s * 0.76);
      polyline(cr, {{0.34, 0.54}, {0.46, 0.66}, {0.68, 0.42}}, s);
      cairo_stroke(cr);
      break;
  }
}

}  // namespace

ui::El goalIcon(GoalIcon icon, double size, ui::Color color) {
  // The smaller side sets the scale, so an icon given an uneven space keeps its proportions.
  return ui::sized(size, size, ui::customPaint({.painter = [icon, color](cairo_t* cr, ui::Size sz) {
                     paint(cr, icon, std::min(sz.width, sz.height), color);
                   }}));
}

ui::El chip(const app::MockPalette& pal, const std::string& label, bool selected, std::function<void()> onTap) {
  ui::Color fore = selected ? onInk(pal) : pal.ink;
  ui::TextStyle style = study::textStyle(labelStyle(), fore);
  style.size = 13;
  style.weight = 600;
  // Fill and border move to the new look over 140 ms.
  ui::El face = animatedBox({.padding = {12, 7, 12, 7},
                     .decoration = {.color = selected ? pal.ink : pal.glass,
                                    .borderColor = selected ? pal.ink : pal.glassEdge,
                                    .borderWidth = 1,
                                    .radius = 11},
                     .semanticRole = selected ? "chip selected" : "chip",
                     .semanticLabel = label,
                     .child = study::line(label, style)});
  // Without a handler the chip is display only and gets no tap target.
  if (!onTap) return face;
  return tapTarget(std::move(face), std::move(onTap));
}

namespace {

// Shared by the fixed and the growing frame, so both show focus in the same way.
ui::Decoration fieldLook(const app::MockPalette& pal, bool focused) {
  return {.color = pal.glass, .borderColor = focused ? pal.accent : pal.glassEdge, .borderWidth = focused ? 1.4 : 1, .radius = 11};
}

}  // namespace

ui::El fieldFrame(const app::MockPalette& pal, ui::El child, double height, bool focused) {
  return ui::box({.height = height, .decoration = fieldLook(pal, focused), .child = std::move(child)});
}

ui::El growingFieldFrame(const app::MockPalette& pal, ui::El field, const std::string& text, ui::TextStyle style,
                         int minLines, int maxLines, bool focused) {
  return growingField({.decoration = fieldLook(pal, focused),
                       .field = std::move(field), .text = text, .style = std::move(style),
                       .minLines = minLines, .maxLines = maxLines});
}

ui::El warningLine(const std::string& text) {
  ui::TextStyle style = bodyStyle();
  style.color = kGoalWarning;
  style.size = 13;
  return study::line(text, style, 4);
}

// Takes the width of its children instead of the full line, so it can sit inside a chip.
ui::El tightRow(std::vector<ui::El> children) {
  return ui::flex({.mainSize = ui::MainSize::min, .children = std::move(children)});
}

CivilDate localDatePlusDays(double epochMs, int days) {
  // The product is done in 64 bits: 30,000 days are 2,592,000,000 seconds, more than a 32-bit int
  // holds. The milliseconds are floored, so times before the epoch round down too.
  return localDateOf(static_cast<int64_t>(std::floor(epochMs / 1000.0)) + int64_t{days} * 86400);
}

// Runs then with the picked date, if there is one. The coroutine lambda captures nothing and gets
// all it needs as parameters: those are kept in the coroutine's frame, while captures would vanish
// with the temporary lambda at the first suspension.
void whenPicked(async::Task<std::optional<CivilDate>> picking, std::weak_ptr<void> alive,
                std::function<void(CivilDate)> then) {
  (void)[](async::Task<std::optional<CivilDate>> t, std::weak_ptr<void> owner,
           std::function<void(CivilDate)> f) -> async::Task<void> {
    std::optional<CivilDate> d = co_await std::move(t).guardedBy(owner);
    // A pick that ends without a date calls nothing, so callers need no case for it.
    if (d && f) f(*d);
  }(std::move(picking), std::move(alive), std::move(then));
}

// Month and day of the reading are ignored: with 3 years, any day in 2030 gives 1 January 2033.
CivilDate newYearsDayIn(double epochMs, int years) {
  CivilDate today = localDateOf(static_cast<int64_t>(std::floor(epochMs / 1000.0)));
  return {today.year + years, 1, 1};
}

}  // namespace plumo::desk::goals
