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
#include "ui/text.h"

namespace plumo::desk::goals {
namespace {

void setColour(cairo_t* cr, ui::Color c) {
  cairo_set_source_rgba(cr, c.r(), c.g(), c.b(), c.a());
}

void starPath(cairo_t* cr, double s) {
  for (int i = 0; i < 10; ++i) {
    double r = (i % 2 == 0 ? 0.46 : 0.2) * s;
    double a = -M_PI / 2 + i * M_PI / 5;
    double x = s / 2 + r * std::cos(a), y = s / 2 + 0.04 * s + r * std::sin(a);
    if (i == 0)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
  }
  cairo_close_path(cr);
}

void paint(cairo_t* cr, GoalIcon icon, double s, ui::Color c) {
  setColour(cr, c);
  cairo_set_line_width(cr, std::max(1.2, s * 0.09));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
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
      cairo_arc(cr, s / 2, s / 2, s * 0.4, 0, 2 * M_PI);
      cairo_move_to(cr, s / 2, s * 0.28);
      cairo_line_to(cr, s / 2, s / 2);
      cairo_line_to(cr, s * 0.66, s * 0.6);
      cairo_stroke(cr);
      break;
    case GoalIcon::calendar:
    case GoalIcon::calendarCross:
      cairo_rectangle(cr, s * 0.14, s * 0.2, s * 0.72, s * 0.66);
      cairo_move_to(cr, s * 0.14, s * 0.38);
      cairo_line_to(cr, s * 0.86, s * 0.38);
      cairo_move_to(cr, s * 0.34, s * 0.12);
      cairo_line_to(cr, s * 0.34, s * 0.26);
      cairo_move_to(cr, s * 0.66, s * 0.12);
      cairo_line_to(cr, s * 0.66, s * 0.26);
      if (icon == GoalIcon::calendarCross) {
        cairo_move_to(cr, s * 0.38, s * 0.5);
        cairo_line_to(cr, s * 0.62, s * 0.74);
        cairo_move_to(cr, s * 0.62, s * 0.5);
        cairo_line_to(cr, s * 0.38, s * 0.74);
      }
      cairo_stroke(cr);
      break;
    case GoalIcon::more:
      for (double y : {0.25, 0.5, 0.75}) {
        cairo_arc(cr, s / 2, s * y, s * 0.08, 0, 2 * M_PI);
        cairo_fill(cr);
      }
      break;
    case GoalIcon::chevron:
      cairo_move_to(cr, s * 0.4, s * 0.25);
      cairo_line_to(cr, s * 0.65, s * 0.5);
      cairo_line_to(cr, s * 0.4, s * 0.75);
      cairo_stroke(cr);
      break;
    case GoalIcon::upload:
      cairo_move_to(cr, s / 2, s * 0.7);
      cairo_line_to(cr, s / 2, s * 0.18);
      cairo_move_to(cr, s * 0.3, s * 0.38);
      cairo_line_to(cr, s / 2, s * 0.18);
      cairo_line_to(cr, s * 0.7, s * 0.38);
      cairo_move_to(cr, s * 0.18, s * 0.82);
      cairo_line_to(cr, s * 0.82, s * 0.82);
      cairo_stroke(cr);
      break;
    case GoalIcon::document:
      cairo_move_to(cr, s * 0.24, s * 0.1);
      cairo_line_to(cr, s * 0.6, s * 0.1);
      cairo_line_to(cr, s * 0.78, s * 0.28);
      cairo_line_to(cr, s * 0.78, s * 0.9);
      cairo_line_to(cr, s * 0.24, s * 0.9);
      cairo_close_path(cr);
      cairo_stroke(cr);
      break;
    case GoalIcon::close:
      cairo_move_to(cr, s * 0.28, s * 0.28);
      cairo_line_to(cr, s * 0.72, s * 0.72);
      cairo_move_to(cr, s * 0.72, s * 0.28);
      cairo_line_to(cr, s * 0.28, s * 0.72);
      cairo_stroke(cr);
      break;
    case GoalIcon::bin:
      cairo_move_to(cr, s * 0.18, s * 0.26);
      cairo_line_to(cr, s * 0.82, s * 0.26);
      cairo_move_to(cr, s * 0.4, s * 0.14);
      cairo_line_to(cr, s * 0.6, s * 0.14);
      cairo_move_to(cr, s * 0.26, s * 0.26);
      cairo_line_to(cr, s * 0.32, s * 0.88);
      cairo_line_to(cr, s * 0.68, s * 0.88);
      cairo_line_to(cr, s * 0.74, s * 0.26);
      cairo_stroke(cr);
      break;
    case GoalIcon::assignment:
      cairo_rectangle(cr, s * 0.2, s * 0.14, s * 0.6, s * 0.76);
      cairo_move_to(cr, s * 0.34, s * 0.54);
      cairo_line_to(cr, s * 0.46, s * 0.66);
      cairo_line_to(cr, s * 0.68, s * 0.42);
      cairo_stroke(cr);
      break;
  }
}

}  // namespace

ui::El goalIcon(GoalIcon icon, double size, ui::Color color) {
  return ui::sized(size, size, ui::customPaint({.painter = [icon, color](cairo_t* cr, ui::Size sz) {
                     paint(cr, icon, std::min(sz.width, sz.height), color);
                   }}));
}

ui::El chip(const app::MockPalette& pal, const std::string& label, bool selected, std::function<void()> onTap) {
  bool dark = pal.isDark;
  ui::Color fore = selected ? (dark ? pal.paper : ui::Color(0xFFFFFFFF)) : pal.ink;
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
  if (!onTap) return face;
  return tapTarget(std::move(face), std::move(onTap));
}

namespace {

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

ui::El tightRow(std::vector<ui::El> children) {
  return ui::flex({.mainSize = ui::MainSize::min, .children = std::move(children)});
}

CivilDate localDatePlusDays(double epochMs, int days) {
  return localDateOf(static_cast<int64_t>(std::floor(epochMs / 1000.0)) + int64_t{days} * 86400);
}

void whenPicked(async::Task<std::optional<CivilDate>> picking, std::weak_ptr<void> alive,
                std::function<void(CivilDate)> then) {
  (void)[](async::Task<std::optional<CivilDate>> t, std::weak_ptr<void> owner,
           std::function<void(CivilDate)> f) -> async::Task<void> {
    std::optional<CivilDate> d = co_await std::move(t).guardedBy(owner);
    if (d && f) f(*d);
  }(std::move(picking), std::move(alive), std::move(then));
}

CivilDate newYearsDayIn(double epochMs, int years) {
  CivilDate today = localDateOf(static_cast<int64_t>(std::floor(epochMs / 1000.0)));
  return {today.year + years, 1, 1};
}

}  // namespace plumo::desk::goals
