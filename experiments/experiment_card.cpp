/*
 * Builds the experiment card and its control rows as trees of UI elements. A card's parts go into
 * one column, whose node sizes the stage from the height offered to the whole card. That height is
 * noted by an outer probe node and read by the column through a shared double, so the probe has to
 * write it before its child is laid out. Values come down from the owner and changes go back up
 * through callbacks. What must last from one rebuild to the next, the pill's animation, the
 * slider's painted width and the text being typed, lives in State objects.
 */
#include "experiments/experiment_card.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/text/trim.h"
#include "ui/animation.h"
#include "ui/input.h"
#include "ui/props_element.h"
#include "ui/root.h"
#include "ui/scroll.h"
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

// Notes the height offered to the card before laying it out, for the stage rule below.
struct HeightProbeProps {
  // The same double as CardColumnProps::available: written by the probe, read by the column
  // further in.
  std::shared_ptr<double> available;
  El child;
};
class HeightProbeNode final : public Node {
 public:
  // The height is stored before Node::layout because the column reads it during that call. In the
  // other order the stage would be sized from an older value, which on the first pass is the
  // initial infinity.
  Size layout(const Constraints& c) override {
    *propsOf<HeightProbeProps>(*this).available = c.maxHeight;
    return Node::layout(c);
  }

 protected:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
};

// The card's column: its parts full width one under the other, the stage `stageHeight` high in
// an unbounded area and otherwise max(210, min(stageHeight, 0.62 x the card's height)); a last
// part of controls (a scroll view) gets at most the height left, or its full length when
// unbounded, so it never scrolls then.
struct CardColumnProps {
  std::vector<El> children;
  // Index of the stage in `children`: 3 when the card shows a subtitle, otherwise 2.
  size_t stage = 0;
  // True when the last child is the controls' scroll view. Layout finds it by position, so nothing
  // may be added after it.
  bool controls = false;
  double stageHeight = 360;
  double spacing = 10;
  std::shared_ptr<double> available;
};
class CardColumnNode final : public Node {
 public:
  Size layout(const Constraints& c) override {
    const CardColumnProps& p = propsOf<CardColumnProps>(*this);
    // The children get this width as both minimum and maximum, so an unbounded width falls back to
    // the minimum instead of passing infinity on.
    const double w = std::isfinite(c.maxWidth) ? c.maxWidth : c.minWidth;
    // The height offered to the whole card, not c.maxHeight, which is already smaller by the
    // pane's padding and outline.
    const double card = *p.available;
    const bool bounded = std::isfinite(card);
    // stageHeightFor knows an unbounded area as an empty optional, so an infinite height is
    // translated here.
    const double stage = stageHeightFor(p.stageHeight, bounded ? std::optional<double>(card) : std::nullopt);
    double y = 0;
    for (size_t i = 0; i < children.size(); ++i) {
      Node& ch = *children[i];
      if (i > 0) y += p.spacing;
      Size cs;
      // Equal minimum and maximum heights force the stage to its computed height whatever its
      // content would like.
      if (i == p.stage) {
        cs = layoutChild(ch, Constraints{w, w, stage, stage});
      } else if (p.controls && i + 1 == children.size() && !ch.children.empty()) {
        // Lays out the scroll view's content by itself with no height limit, just to learn its
        // full length; the scroll view proper is laid out below with the chosen height. The test
        // for children in the condition above keeps this index valid.
        const double content = layoutChild(*ch.children[0], Constraints{w, w, 0, kInfinity}).height;
        // What is left under the parts already placed, or 0 if they have used up the height. With
        // a maximum of 600 and y at 450, 150 is left, so controls 220 long get 150 and scroll,
        // while controls 90 long get 90.
        const double left = std::isfinite(c.maxHeight) ? std::max(0.0, c.maxHeight - y) : kInfinity;
        const double h = bounded ? std::min(content, left) : content;
        cs = layoutChild(ch, Constraints{w, w, h, h});
      } else {
        cs = layoutChild(ch, Constraints{w, w, 0, kInfinity});
      }
      // y is still the top edge of this child here; its height is added afterwards, and the
      // spacing at the start of the next round, so no gap follows the last part.
      ch.offset = {0, y};
      y += cs.height;
    }
    // The sum can exceed the offered height, since the stage does not shrink below 210. The
    // reported size is then held to the constraints while the children keep their offsets.
    return c.constrain({w, y});
  }

 protected:
  Bounds measurePaintExtent() const override { return childrenExtent(); }
};

// The pill's look between unselected (0) and selected (1), eased over 120 ms on the root's
// scheduler when `selected` changes.
class ChoicePillState;
class ChoicePill : public StatefulOf<ChoicePillState> {
 public:
  MockPalette palette;
  std::string label;
  bool selected = false;
  std::function<void()> onTap;
};
class ChoicePillState : public State {
 public:
  void initState() override {
    anim_ = std::make_unique<AnimationController>(async::Millis(120), root().scheduler());
    // Set before the listener is attached, so a pill that starts out selected shows its final look
    // at once and cannot call setState during initialisation.
    anim_->setValue(element<ChoicePill>().selected ? 1 : 0);
    // Each change of the animation's value rebuilds the pill, and build reads the new value to mix
    // the colours.
    anim_->addListener([this] { setState(); });
  }
  void didUpdate(const Element& old) override {
    bool now = element<ChoicePill>().selected;
    // `old` is the previous element, while element() already gives the new one. A rebuild that
    // leaves `selected` as it was must not touch an animation in progress.
    if (static_cast<const ChoicePill&>(old).selected == now) return;
    if (now) {
      anim_->forward();
    } else {
      anim_->reverse();
    }
  }
  // Drops the controller together with its listener, which captures `this`, as soon as the state
  // is disposed of.
  void dispose() override { anim_.reset(); }
  El build(BuildContext&) override {
    const auto& e = element<ChoicePill>();
    const double t = anim_->value();
    // Fill, edge and ink are mixed with the same t, so the three colours stay in step.
    auto mix = [t](Color a, Color b) { return Tween<Color>{a, b}.at(t); };
    const Color fill = mix(e.palette.wash, e.palette.accent), edge = mix(e.palette.border(), e.palette.accent);
    const Color ink = mix(e.palette.ink, Color(0xFF2A1E06));
    // The semantic role follows `selected` at once, while the colours are still easing.
    El pill = box({.padding = Insets::symmetric(12, 5),
                   .decoration = {.color = fill, .borderColor = edge, .borderWidth = 1, .radius = 999},
                   .semanticRole = e.selected ? "button selected" : "button",
                   .semanticLabel = e.label,
                   .child = text(e.label, {.weight = 600, .size = 12, .color = ink})});
    // The callback is copied so that the tap handler does not depend on the reference `e` after
    // build has returned.
    auto tap = e.onTap;
    return mouseRegion({.cursor = "pointer",
                        .child = gestures({.behavior = HitBehavior::opaque,
                                           .onTap = [tap](Point) { if (tap) tap(); },
                                           .child = pill})});
  }
  const AnimationController& animation() const { return *anim_; }

 private:
  std::unique_ptr<AnimationController> anim_;
};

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

// A plain horizontal slider: the track, the covered part in accent, the thumb. `width` is the
// track's width at its last paint.
El sliderTrack(const MockPalette& p, double value, double min, double max, std::function<void(double)> onChanged,
               std::shared_ptr<double> width) {
  // A max below min (or not a number) stands as the single value min.
  double span = max - min;
  // Written as !(span > 0) so that a NaN span, which fails every comparison, is caught as well.
  // With span 0 a touch reports min, whatever its position.
  if (!(span > 0) || !std::isfinite(span)) span = 0;
  // The covered fraction of the track: value 2.5 between 0 and 10 gives 0.25. A value that is not
  // finite puts the thumb at the start.
  double t = span > 0 && std::isfinite(value) ? std::clamp((value - min) / span, 0.0, 1.0) : 0;
  Color track = p.wash, accent = p.accent;
  // Turns a touch into a value for tap, drag start and drag update alike. x and w are measured
  // without the 8 pixel inset at each end, and a drag past an end is clamped to min or max.
  auto report = std::make_shared<std::function<void(double, double)>>([onChanged, min, span](double x, double w) {
    // Before the first paint the stored width is 0, so w arrives as -16; the touch is ignored
    // instead of being divided by it.
    if (!onChanged || !(w > 0)) return;
    onChanged(min + std::clamp(x / w, 0.0, 1.0) * span);
  });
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
                                  // The inset of 8 equals the thumb's radius, so the thumb stays
                                  // inside the area at both ends. At width 216 and t 0.25, x is 8
                                  // + 0.25 x 200 = 58; a touch at 58 gives (58 - 8) / 200 = 0.25
                                  // again. Changing the inset here means changing it in the
                                  // handlers too.
                                  double x = 8 + t * std::max(0.0, s.width - 16);
                                  rgba(accent);
                                  cairo_move_to(cr, 8, y);
                                  cairo_line_to(cr, x, y);
                                  cairo_stroke(cr);
                                  cairo_arc(cr, x, y, 8, 0, 2 * M_PI);
                                  cairo_fill(cr);
                                },
                            .size = {0, 24}});
  // The handlers read *width when the touch arrives, not when they are created, because the
  // painter fills it in later.
  return gestures({.behavior = HitBehavior::opaque,
                   .onTap = [report, width](Point at) { (*report)(at.x - 8, *width - 16); },
                   .onPanStart = [report, width](Point at) { (*report)(at.x - 8, *width - 16); },
                   .onPanUpdate = [report, width](const PanUpdate& u) { (*report)(u.local.x - 8, *width - 16); },
                   .panSlop = 0,
                   .child = box({.height = 24, .semanticRole = "slider", .child = painted})});
}

// The slider keeps its width across rebuilds: an owner that rebuilds on every frame must not
// lose a tap that lands between a rebuild and its paint.
class SliderState;
class Slider : public StatefulOf<SliderState> {
 public:
  MockPalette palette;
  double value = 0, min = 0, max = 1;
  std::function<void(double)> onChanged;
};
class SliderState : public State {
 public:
  El build(BuildContext&) override {
    const auto& e = element<Slider>();
    return sliderTrack(e.palette, e.value, e.min, e.max, e.onChanged, width_);
  }

 private:
  // Held by pointer because the painter writes to it and the touch handlers read it after build
  // has returned. 0 stands for not yet painted.
  std::shared_ptr<double> width_ = std::make_shared<double>(0);
};

El slider(const MockPalette& p, double value, double min, double max, std::function<void(double)> onChanged) {
  auto s = std::make_shared<Slider>();
  s->palette = p;
  s->value = value, s->min = min, s->max = max;
  s->onChanged = std::move(onChanged);
  return s;
}

}  // namespace

double stageHeightFor(double stageHeight, std::optional<double> available) {
  if (!available) return stageHeight;
  // The floor is applied last, so it wins over both other limits. For a stageHeight of 360, a
  // height of 1000 gives 360, 500 gives 310, and 300 gives 210, because 0.62 x 300 is just 186.
  return std::max(210.0, std::min(stageHeight, 0.62 * *available));
}

El ExperimentCard::build(BuildContext&) const {
  const MockPalette& p = palette;
  std::vector<El> header{text("INTERACTIVE EXPERIMENT", {.weight = 700, .size = 10, .letterSpacing = 1, .color = p.inkMuted}),
                         spacer()};
  if (onReset) header.push_back(resetButton(p, onReset));
  std::vector<El> parts{row(std::move(header), 0, MainAlign::start, CrossAlign::center),
                        text(title, {.weight = 700, .size = 18, .color = p.ink})};
  // An empty subtitle is left out altogether, since an empty part would still add one more spacing
  // to the column.
  if (subtitle && !subtitle->empty()) parts.push_back(text(*subtitle, {.size = 12, .color = p.inkMuted}));
  // Has to be taken directly before the stage is pushed; the column picks out the stage by this
  // index.
  const size_t stageAt = parts.size();
  parts.push_back(clipRounded(14, box({.semanticRole = "stage", .child = stage})));
  if (footer) parts.push_back(footer);
  if (!controls.empty()) {
    // Pushed after the footer, because the column treats its last part as the scrolling controls.
    parts.push_back(scrollView({.child = flex({.axis = Axis::vertical,
                                               .crossAlign = CrossAlign::stretch,
                                               .mainSize = MainSize::min,
                                               .spacing = controlSpacing,
                                               .children = controls})}));
  }
  // One double shared by the probe and the column. It starts as infinity, which the column reads
  // as an unbounded area, until the probe writes the real height.
  auto available = std::make_shared<double>(kInfinity);
  // The glass pane's padding and outline lie between the card's area and its column.
  El column = makeElement<CardColumnProps, CardColumnNode>({.children = std::move(parts),
                                                            .stage = stageAt,
                                                            .controls = !controls.empty(),
                                                            .stageHeight = stageHeight,
                                                            .available = available});
  // The probe wraps the padded box, so it sees the height offered to the whole card before the
  // padding of 18 on each side is taken off.
  return makeElement<HeightProbeProps, HeightProbeNode>(
      {.available = available,
       .child = box({.padding = Insets::all(18),
                     .decoration = {.color = p.glass, .borderColor = p.glassEdge, .borderWidth = 1, .radius = 16},
                     .child = std::move(column)})});
}

El ExpSliderRow::build(BuildContext&) const {
  char buf[64];
  // printf treats a negative precision as if none were given and would print six decimals, hence
  // the lower bound of 0. snprintf cuts the text to the buffer.
  std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 9), value);
  // If either width is 0 the row takes the two-line form below: label and reading above, slider
  // underneath.
  if (labelWidth > 0 && valueWidth > 0) {
    // `this->` is needed because the local `label` hides the member of the same name.
    El label = richText({.text = this->label, .style = {.weight = 500, .size = 13, .color = palette.ink}, .maxLines = 1});
    El reading = richText({.text = std::string(buf) + unit,
                           .style = {.weight = 600, .size = 13, .color = palette.accentDeep},
                           .maxLines = 1,
                           .align = TextAlign::right});
    return row({box({.width = labelWidth, .child = label}), expanded(slider(palette, value, min, max, onChanged)),
                box({.width = valueWidth, .child = reading})},
               0, MainAlign::start, CrossAlign::center);
  }
  return packed(Axis::vertical,
                {row({rowLabel(palette, this->label), spacer(),
                      text(std::string(buf) + unit, {.weight = 600, .size = 13, .color = palette.accentDeep})},
                     0, MainAlign::start, CrossAlign::center),
                 slider(palette, value, min, max, onChanged)},
                4, CrossAlign::stretch);
}

std::string ExpNumberRowState::format(double v) {
  // Whole numbers below 1e15 have at most 15 digits, so they fit the buffer and appear without a
  // point or an exponent. Infinity and NaN fail the first test.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    // Negative zero counts as a whole number here and would be printed as "-0".
    return std::string(buf) == "-0" ? "0" : buf;
  }
  char buf[64];
  // to_chars without a precision gives the shortest text that reads back to the same double: 0.1
  // gives "0.1" and 1e15 gives "1e+15". It writes no terminating zero, so the string is built up
  // to `end`.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

std::optional<double> ExpNumberRowState::parsed(const std::string& text) {
  const std::string_view s = trimmedView(text);
  if (s.empty()) return std::nullopt;
  // Ordinary decimal notation only: sign, digits with an optional point, optional exponent; no
  // hexadecimal, no words for infinity or not-a-number, nothing beyond the finite range.
  size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // from_chars accepts a leading minus but not a plus, so a plus is stepped over before the
  // conversion.
  const size_t numberStart = s[0] == '+' ? 1 : 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  // Turns away a lone sign or point, while "5." and ".5" each have a digit and go on.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exponent;
    // An exponent still being typed, such as "1e" or "1e-", is not a number yet.
    if (exponent == 0) return std::nullopt;
  }
  // Anything left over rejects the whole text, so "1,5" does not pass as 1.
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data() + numberStart, s.data() + s.size(), v);
  // The notation can be right and the number still out of range: "1e999" ends here.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

void ExpNumberRowState::initState() {
  ctrl_ = std::make_shared<TextFieldController>();
  // The text is filled in before the callbacks are attached, so showing the starting value reports
  // nothing to the owner.
  ctrl_->setText(format(element<ExpNumberRow>().value));
  ctrl_->onChanged = [this](const std::string&) { submit(); };
  ctrl_->onSubmitted = [this](const std::string&) { submit(); };
}

void ExpNumberRowState::didUpdate(const Element& old) {
  const auto& before = static_cast<const ExpNumberRow&>(old);
  const auto& now = element<ExpNumberRow>();
  // A rebuild with the same value leaves the field alone, including text that does not parse yet.
  if (now.value == before.value) return;
  auto typed = parsed(ctrl_->text());
  // Text that already means the new value is kept as typed: after "2." the owner passes 2 back and
  // the point survives. If the owner passes something else, such as 10 after 50 was clamped, the
  // text is rewritten.
  if (!typed || *typed != now.value) ctrl_->setText(format(now.value));
}

void ExpNumberRowState::submit() {
  auto n = parsed(ctrl_->text());
  const auto& e = element<ExpNumberRow>();
  // Unfinished or invalid text reports nothing, so the owner keeps its last value while the user
  // types.
  if (!n || !e.onChanged) return;
  // A max below min (or not a number) stands as the single value min.
  const double hi = e.max >= e.min ? e.max : e.min;
  // std::clamp needs a lower bound that is not above the upper one, which `hi` provides. With a
  // NaN min there is no usable range, and the number goes out unclamped.
  e.onChanged(std::isnan(e.min) ? *n : std::clamp(*n, e.min, hi));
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
    auto pill = std::make_shared<ChoicePill>();
    pill->palette = palette;
    pill->label = option;
    // Compared by text; if `value` matches none of the options, no pill is selected.
    pill->selected = option == value;
    auto report = onChanged;
    pill->onTap = [report, option] { if (report) report(option); };
    // The key ties a pill's animation state to its option instead of its place in the list. Two
    // equal options would get the same key.
    pills.push_back(keyed("pill:" + option, pill));
  }
  return packed(Axis::vertical,
                {rowLabel(palette, this->label), wrap({.spacing = 8, .runSpacing = 8, .children = std::move(pills)})}, 6,
                CrossAlign::start);
}

El ExpSwitchRow::build(BuildContext&) const {
  std::vector<El> texts{rowLabel(palette, this->label)};
  if (subtitle) texts.push_back(text(*subtitle, {.size = 11, .color = palette.inkMuted}));
  auto report = onChanged;
  // The tap reports the opposite of the value shown by this build. The switch keeps no state, so
  // it moves when the owner passes the new value.
  bool on = value;
  // A height of 22 less 3 of padding on both sides leaves exactly the knob's 16. Across, 40 - 6 -
  // 16 leaves it 18 to travel.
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
  // A kind other than "right" or "wrong" is shown as a plain note: muted outline, "i" icon, normal
  // weight and ink-coloured text.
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
