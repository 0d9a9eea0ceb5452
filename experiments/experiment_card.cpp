#include "experiments/experiment_card.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/text.h"

namespace plumo::experiments {

using namespace ui;

namespace {

constexpr Color kWrong = 0xFFC2543B;

// A row or column only as long as its children.
El packed(Axis axis, std::vector<El> children, double spacing, CrossAlign cross) {
  return flex({.axis = axis, .crossAlign = cross, .mainSize = MainSize::min, .spacing = spacing, .children = std::move(children)});
}


Color withAlpha(Color c, double a) { return c.withOpacity(a); }

El rowLabel(const MockPalette& p, const std::string& s, int weight = 500) {
  return text(s, {.weight = weight, .size = 13, .color = p.ink});
}

El resetButton(const MockPalette& p, std::function<void()> onTap) {
  El pill = box({.padding = Insets::symmetric(10, 4),
                 .decoration = {.color = p.wash, .borderColor = p.glassEdge, .borderWidth = 1, .radius = 999},
                 .semanticRole = "button",
                 .semanticLabel = "Reset",
                 .child = packed(Axis::horizontal,
                                 {text("↻", {.size = 12, .color = p.ink}),
                                  text("Reset", {.weight = 600, .size = 12, .color = p.ink})},
                                 4, CrossAlign::center)});
  return mouseRegion({.cursor = "pointer",
                      .child = gestures({.behavior = HitBehavior::opaque,
                                         .onTap = [onTap](Point) { if (onTap) onTap(); },
                                         .child = pill})});
}

// A plain horizontal slider: the track, the covered part in accent, the thumb.
El slider(const MockPalette& p, double value, double min, double max, std::function<void(double)> onChanged) {
  double span = max - min;
  double t = span > 0 && std::isfinite(value) ? std::clamp((value - min) / span, 0.0, 1.0) : 0;
  Color track = p.wash, accent = p.accent;
  auto report = std::make_shared<std::function<void(double, double)>>([onChanged, min, span](double x, double w) {
    if (!onChanged || !(w > 0)) return;
    onChanged(min + std::clamp(x / w, 0.0, 1.0) * (span > 0 ? span : 0));
  });
  auto width = std::make_shared<double>(0);
  El painted = customPaint({.painter =
                                [t, track, accent, width](cairo_t* cr, Size s) {
                                  *width = s.width;
                                  double y = s.height / 2;
                                  auto rgba = [cr](Color c) { c.apply(cr); };
                                  cairo_set_line_width(cr, 4);
                                  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                                  rgba(track);
                                  cairo_move_to(cr, 8, y);
                                  cairo_line_to(cr, s.width - 8, y);
                                  cairo_stroke(cr);
                                  double x = 8 + t * std::max(0.0, s.width - 16);
                                  rgba(accent);
                                  cairo_move_to(cr, 8, y);
                                  cairo_line_to(cr, x, y);
                                  cairo_stroke(cr);
                                  cairo_arc(cr, x, y, 8, 0, 2 * M_PI);
                                  cairo_fill(cr);
                                },
                            .size = {0, 24}});
  return gestures({.behavior = HitBehavior::opaque,
                   .onTap = [report, width](Point at) { (*report)(at.x - 8, *width - 16); },
                   .onPanStart = [report, width](Point at) { (*report)(at.x - 8, *width - 16); },
                   .onPanUpdate = [report, width](const PanUpdate& u) { (*report)(u.local.x - 8, *width - 16); },
                   .panSlop = 0,
                   .child = box({.height = 24, .semanticRole = "slider", .child = painted})});
}

}  // namespace

El ExperimentCard::build(BuildContext&) const {
  const MockPalette& p = palette;
  std::vector<El> header{text("INTERACTIVE EXPERIMENT", {.weight = 700, .size = 10, .letterSpacing = 1, .color = p.inkMuted}),
                         spacer()};
  if (onReset) header.push_back(resetButton(p, onReset));
  std::vector<El> parts{row(std::move(header), 0, MainAlign::start, CrossAlign::center),
                        text(title, {.weight = 700, .size = 18, .color = p.ink})};
  if (subtitle && !subtitle->empty()) parts.push_back(text(*subtitle, {.size = 12, .color = p.inkMuted}));
  parts.push_back(clipRounded(14, box({.height = stageHeight, .child = stage})));
  if (footer) parts.push_back(footer);
  if (!controls.empty()) parts.push_back(packed(Axis::vertical, controls, 10, CrossAlign::stretch));
  return box({.padding = Insets::all(18),
              .decoration = {.color = p.glass, .borderColor = p.glassEdge, .borderWidth = 1, .radius = 16},
              .child = packed(Axis::vertical, std::move(parts), 10, CrossAlign::stretch)});
}

El ExpSliderRow::build(BuildContext&) const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 9), value);
  return packed(Axis::vertical,
                {row({rowLabel(palette, this->label), spacer(),
                      text(std::string(buf) + unit, {.weight = 600, .size = 13, .color = palette.accentDeep})},
                     0, MainAlign::start, CrossAlign::center),
                 slider(palette, value, min, max, onChanged)},
                4, CrossAlign::stretch);
}

std::string ExpNumberRowState::format(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return std::string(buf) == "-0" ? "0" : buf;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

std::optional<double> ExpNumberRowState::parsed(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r\n"), b = text.find_last_not_of(" \t\r\n");
  if (a == std::string::npos) return std::nullopt;
  std::string s = text.substr(a, b - a + 1);
  // decimal notation only: no hex, no "inf" or "nan"
  for (char c : s)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

void ExpNumberRowState::initState() {
  ctrl_ = std::make_shared<TextFieldController>();
  ctrl_->setText(format(element<ExpNumberRow>().value));
  ctrl_->onChanged = [this](const std::string&) { submit(); };
  ctrl_->onSubmitted = [this](const std::string&) { submit(); };
}

void ExpNumberRowState::didUpdate(const Element& old) {
  const auto& before = static_cast<const ExpNumberRow&>(old);
  const auto& now = element<ExpNumberRow>();
  if (now.value == before.value) return;
  auto typed = parsed(ctrl_->text());
  if (!typed || *typed != now.value) ctrl_->setText(format(now.value));
}

void ExpNumberRowState::submit() {
  auto n = parsed(ctrl_->text());
  const auto& e = element<ExpNumberRow>();
  if (!n || !e.onChanged) return;
  e.onChanged(std::clamp(*n, std::min(e.min, e.max), std::max(e.min, e.max)));
}

El ExpNumberRowState::build(BuildContext&) {
  const auto& e = element<ExpNumberRow>();
  std::vector<El> field{expanded(textField({.controller = ctrl_, .height = 30, .style = {.size = 13, .color = e.palette.ink}}))};
  if (!e.unit.empty()) field.push_back(text(e.unit, {.size = 12, .color = e.palette.inkMuted}));
  return row({expanded(rowLabel(e.palette, e.label)), sized(92, 30, row(std::move(field), 4))}, 8, MainAlign::start,
             CrossAlign::center);
}

El ExpChoiceRow::build(BuildContext&) const {
  std::vector<El> pills;
  for (const auto& option : options) {
    bool selected = option == value;
    auto report = onChanged;
    El pill = box({.padding = Insets::symmetric(12, 5),
                   .decoration = {.color = selected ? palette.accent : palette.wash,
                                  .borderColor = selected ? palette.accent : palette.glassEdge,
                                  .borderWidth = 1,
                                  .radius = 999},
                   .semanticRole = selected ? "button selected" : "button",
                   .semanticLabel = option,
                   .child = text(option, {.weight = 600, .size = 12, .color = selected ? Color(0xFF2A1E06) : palette.ink})});
    pills.push_back(mouseRegion({.cursor = "pointer",
                                 .child = gestures({.behavior = HitBehavior::opaque,
                                                    .onTap = [report, option](Point) { if (report) report(option); },
                                                    .child = pill})}));
  }
  return packed(Axis::vertical,
                {rowLabel(palette, this->label), wrap({.spacing = 8, .runSpacing = 8, .children = std::move(pills)})}, 6,
                CrossAlign::start);
}

El ExpSwitchRow::build(BuildContext&) const {
  std::vector<El> texts{rowLabel(palette, this->label)};
  if (subtitle) texts.push_back(text(*subtitle, {.size = 11, .color = palette.inkMuted}));
  auto report = onChanged;
  bool on = value;
  El knob = box({.width = 40,
                 .height = 22,
                 .padding = Insets::all(3),
                 .decoration = {.color = on ? withAlpha(palette.accent, 0.45) : palette.wash, .radius = 11},
                 .alignment = on ? Alignment::centerRight() : Alignment::centerLeft(),
                 .semanticRole = on ? "switch on" : "switch off",
                 .semanticLabel = this->label,
                 .child = box({.width = 16, .height = 16,
                               .decoration = {.color = on ? palette.accent : palette.inkMuted, .circle = true}})});
  return row({expanded(packed(Axis::vertical, std::move(texts), 2, CrossAlign::start)),
              gestures({.behavior = HitBehavior::opaque, .onTap = [report, on](Point) { if (report) report(!on); },
                        .child = knob})},
             8, MainAlign::start, CrossAlign::center);
}

El ExpStatusBanner::build(BuildContext&) const {
  Color c = kind == "right" ? palette.teal : kind == "wrong" ? kWrong : palette.inkMuted;
  bool strong = kind == "right" || kind == "wrong";
  const char* icon = kind == "right" ? "✓" : kind == "wrong" ? "!" : "i";
  return box({.padding = Insets::symmetric(12, 8),
              .decoration = {.color = withAlpha(c, 0.10), .borderColor = withAlpha(c, 0.35), .borderWidth = 1, .radius = 10},
              .semanticRole = "status",
              .semanticLabel = message,
              .child = row({box({.width = 18, .height = 18, .decoration = {.borderColor = c, .borderWidth = 1.5, .circle = true},
                                 .alignment = Alignment::center(),
                                 .child = text(icon, {.weight = 700, .size = 11, .color = c})}),
                            expanded(text(message, {.weight = strong ? 700 : 400, .size = 13, .color = strong ? c : palette.ink}))},
                           8, MainAlign::start, CrossAlign::center)});
}

}  // namespace plumo::experiments
