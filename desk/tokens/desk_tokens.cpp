/*
 * Builds the desk's text styles and its ready-made pieces: panes, buttons, tabs, fields and ruled
 * paper, coloured from a palette the caller supplies. Pieces without a changing look are put
 * together on the spot by a function. Buttons and tabs that react to the pointer or animate are
 * elements carrying their props, paired with a state object that keeps flags or an animation
 * across rebuilds and reads the current props in each build. Props reach the palette through a
 * pointer that is used unchecked, so it must be set.
 */
#include "desk/tokens/desk_tokens.h"

#include <unicode/unistr.h>

#include <cmath>

#include "desk/tokens/animated_box.h"
#include "desk/tokens/frosted.h"
#include "ui/animation.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"

namespace plumo::desk {
namespace {

// How long a button's fill and border take to change, and an index tab's look.
constexpr async::Millis kButtonChange{120};
constexpr async::Millis kTabChange{220};

// Line height is a factor of the size: 15 at 1.5 gives lines of 22.5. Colour is left at its
// default for styled() to fill in.
ui::TextStyle scale(double size, int weight, double spacing, double lineHeight) {
  ui::TextStyle s;
  s.size = size;
  s.weight = weight;
  s.letterSpacing = spacing;
  s.lineHeight = lineHeight;
  return s;
}

// 0x22000000 laid over an opaque or translucent colour: each channel darkened by 0x22/0xFF.
ui::Color darkened(ui::Color c) {
  // The overlay is black, so it only scales a channel by 221/255: opaque white 0xFFFFFFFF becomes
  // 0xFFDDDDDD. Results stay within 0 to 221, so a shifted channel can't spill into its neighbour.
  constexpr double keep = 1.0 - 0x22 / 255.0;
  auto ch = [&](int shift) {
    double v = ((c.argb >> shift) & 0xFF) * keep;
    return static_cast<uint32_t>(std::lround(v)) << shift;
  };
  // Alpha: the overlay's 0x22 composed over the colour's own.
  double a = c.a() + (0x22 / 255.0) * (1 - c.a());
  uint32_t alpha = static_cast<uint32_t>(std::lround(a * 255)) << 24;
  return ui::Color(alpha | ch(16) | ch(8) | ch(0));
}

// Puts a raw pointer listener around a tap recogniser: the listener drives the pressed look at
// once, while the recogniser decides whether the touch counts as a tap. onTap may be empty, but
// onPress is called unchecked and must be set.
ui::El tapHandlers(ui::El child, std::function<void()> onTap, std::function<void(bool)> onPress) {
  ui::GestureProps tap;
  tap.behavior = ui::HitBehavior::opaque;
  tap.onTap = [onTap = std::move(onTap)](ui::Point) {
    if (onTap) onTap();
  };
  tap.child = std::move(child);
  ui::ListenerProps press;
  press.behavior = ui::HitBehavior::translucent;
  press.onDown = [onPress](const ui::PointerEvent&) { onPress(true); };
  press.onUp = [onPress](const ui::PointerEvent&) { onPress(false); };
  // A cancelled pointer sends no up event, so without this the button would stay in its pressed
  // look.
  press.onCancel = [onPress](const ui::PointerEvent&) { onPress(false); };
  press.child = ui::gestures(std::move(tap));
  return ui::pointerListener(std::move(press));
}

// ---- GhostButton ----

class GhostButtonState;
class GhostButtonElement : public ui::StatefulOf<GhostButtonState> {
 public:
  explicit GhostButtonElement(GhostButtonProps p) : props(std::move(p)) {}
  GhostButtonProps props;
};

// Keeps the hover and press flags between rebuilds. Each pointer change goes through setState, and
// build() then hands animatedBox a new fill and border to move to.
class GhostButtonState : public ui::State {
 public:
  ui::El build(ui::BuildContext&) override {
    const auto& p = element<GhostButtonElement>().props;
    const app::MockPalette& palette = *p.palette;
    // Pressed is tested first because the pointer is normally over the button while it is held
    // down, when both flags are set.
    ui::Color fill = pressed_   ? palette.inkMuted.withOpacity(0.16)
                     : hovered_ ? palette.inkMuted.withOpacity(0.08)
                                : ui::Color(0);
    ui::Color border = palette.inkMuted.withOpacity(hovered_ || pressed_ ? 0.55 : 0.34);
    ui::El label = ui::richText({.text = p.label,
                                 .style = styled(labelStyle(), palette.inkMuted, std::nullopt, 600),
                                 .maxLines = 1,
                                 .align = ui::TextAlign::center});
    // When expanding, the infinite minimum width asks for all the width on offer and the box
    // centres the label itself; otherwise the minimum is 0 and the label comes wrapped in its own
    // centring element.
    ui::El pill = animatedBox({.minWidth = p.expand ? ui::kInfinity : 0,
                           .minHeight = 44,
                           .padding = ui::Insets::symmetric(16, 12),
                           .decoration = {.color = fill, .borderColor = border, .borderWidth = 1, .radius = 999},
                           .alignment = p.expand ? std::optional(ui::Alignment::center()) : std::nullopt,
                           .semanticRole = "button",
                           .semanticLabel = p.label,
                           .child = p.expand ? std::move(label) : ui::center(std::move(label))},
                              kButtonChange);
    auto onPressed = p.onPressed;
    ui::El tappableButton = tapHandlers(std::move(pill), onPressed, [this](bool down) {
      // Rebuilds only on a real change, so a repeated up or cancel costs nothing.
      if (down != pressed_) setState([this, down] { pressed_ = down; });
    });
    return ui::mouseRegion({.onEnter = [this] { setState([this] { hovered_ = true; }); },
                            .onExit = [this] { setState([this] { hovered_ = false; }); },
                            .cursor = "pointer",
                            .child = std::move(tappableButton)});
  }

 private:
  bool hovered_ = false;
  bool pressed_ = false;
};

// ---- HighlighterButton ----

class HighlighterButtonState;
class HighlighterButtonElement : public ui::StatefulOf<HighlighterButtonState> {
 public:
  explicit HighlighterButtonElement(HighlighterButtonProps p) : props(std::move(p)) {}
  HighlighterButtonProps props;
};

// Keeps only a press flag, as this button has no hover look. The enabled and disabled forms share
// the same block and part ways at the end of build().
class HighlighterButtonState : public ui::State {
 public:
  ui::El build(ui::BuildContext&) override {
    const auto& p = element<HighlighterButtonElement>().props;
    const app::MockPalette& palette = *p.palette;
    const ui::Color base = p.fill.value_or(palette.accent);
    const ui::Color fg = p.foreground.value_or(onAccent);
    // The flag can still be set if the button is disabled while held down, so it counts only when
    // the button is enabled.
    const bool pressed = p.enabled && pressed_;
    std::optional<ui::Shadow> shadow;
    // The glow takes the button's own fill colour, custom or accent, and is dropped while pressed,
    // which makes the block look pushed down.
    if (p.enabled && !pressed) shadow = ui::Shadow{base.withOpacity(0.45), {0, 8}, sigmaOfRadius(20)};
    std::vector<ui::El> content;
    ui::El label = ui::richText({.text = p.label, .style = styled(labelStyle(), fg, 15), .maxLines = 1});
    content.push_back(p.expand ? ui::flexible(1, std::move(label), false) : std::move(label));
    // Without an icon no child is added, so the row has nothing to put its spacing of 9 beside and
    // the label stays centred.
    if (p.icon != DeskIcon::none) content.push_back(deskIcon(p.icon, 18, fg));
    ui::El rowEl = ui::flex({.mainAlign = ui::MainAlign::center,
                             .mainSize = p.expand ? ui::MainSize::max : ui::MainSize::min,
                             .spacing = 9,
                             .children = std::move(content)});
    ui::El block = animatedBox({.minWidth = p.expand ? ui::kInfinity : 0,
                            .padding = ui::Insets::symmetric(26, 16),
                            .decoration = {.color = pressed ? pressedFill(palette, p.fill) : base,
                                           .radius = 15,
                                           .shadow = shadow},
                            .semanticRole = p.enabled ? "button" : "button disabled",
                            .semanticLabel = p.label,
                            .child = std::move(rowEl)},
                           kButtonChange);
    // Returns before tapHandlers() is attached, so a disabled button reports neither taps nor
    // presses.
    if (!p.enabled) return ui::mouseRegion({.cursor = "default", .child = ui::opacity(0.45, std::move(block))});
    auto onPressed = p.onPressed;
    return ui::mouseRegion({.cursor = "pointer",
                            .child = tapHandlers(std::move(block), onPressed, [this](bool down) {
                              if (down != pressed_) setState([this, down] { pressed_ = down; });
                            })});
  }

 private:
  bool pressed_ = false;
};

// ---- IndexTab ----

struct TabLook {
  // The part of a tab that is animated. didUpdate() compares two of these to decide whether a run
  // is needed.
  ui::Color fill, fg;
  bool operator==(const TabLook&) const = default;
};

// Depends on the props alone, so it can be worked out for the old element as well as the new one.
// Only the active tab checks isDark, for a near-black foreground on the accent.
TabLook tabLook(const IndexTabProps& p) {
  const app::MockPalette& palette = *p.palette;
  if (!p.active) return {palette.wash, palette.inkMuted};
  return {palette.accent, palette.isDark ? ui::Color(0xFF17140F) : onAccent};
}

class IndexTabState;
class IndexTabElement : public ui::StatefulOf<IndexTabState> {
 public:
  explicit IndexTabElement(IndexTabProps p) : props(std::move(p)) {}
  IndexTabProps props;
};

// Fill and foreground move to the new look along an ease-out curve; the first build shows at once.
class IndexTabState : public ui::State {
 public:
  const IndexTabProps& props() const { return element<IndexTabElement>().props; }
  void initState() override {
    anim_ = std::make_unique<ui::AnimationController>(kTabChange, root().scheduler());
    // At value 1 now() returns the target look, so nothing moves on the first build. The value is
    // set before the listener exists, so it triggers no setState here.
    anim_->setValue(1);
    from_ = tabLook(props());
    anim_->addListener([this] {
      if (mounted()) setState();
    });
  }
  void didUpdate(const ui::Element& old) override {
    TabLook was = tabLook(static_cast<const IndexTabElement&>(old).props);
    // A new label, icon or done mark leaves the look equal; it shows in the next build without
    // restarting the run.
    if (was == tabLook(props())) return;
    // Must come before setValue(0), since now() reads the controller: after the reset it would
    // return the old start, and the tab would jump back. With the eased value at 0.6, the new
    // start lies 60 % of the way from the old start to the old target.
    from_ = now(was);  // a change mid-run starts from the look on screen
    anim_->setValue(0);
    anim_->forward();
  }
  // Stops a run still going, so the controller doesn't keep ticking for a tab that has been
  // removed.
  void dispose() override { anim_->stop(); }
  ui::El build(ui::BuildContext&) override { return tab(props(), now(tabLook(props()))); }

 private:
  // The look on screen for a given target. The target is a parameter because didUpdate() needs the
  // blend towards the old one and build() the blend towards the new one.
  TabLook now(const TabLook& target) const {
    double t = ui::curves::easeOut(anim_->value());
    return {ui::lerp(from_.fill, target.fill, t), ui::lerp(from_.fg, target.fg, t)};
  }

  static ui::El tab(const IndexTabProps& p, TabLook look) {
    const ui::Color fill = look.fill, fg = look.fg;
    // A finished tab shows the tick only while it isn't selected; once active it shows its own
    // icon again.
    DeskIcon icon = p.done && !p.active ? DeskIcon::check : p.icon;
    ui::El content = ui::padding(
        ui::Insets::symmetric(16, 13),
        ui::row({deskIcon(icon, 17, fg), ui::sized(10, 0),
                 ui::flexible(1, ui::richText({.text = p.label,
                                               .style = styled(labelStyle(), fg, std::nullopt, p.active ? 700 : 600),
                                               .maxLines = 1}),
                              false)}));
    ui::El shape = ui::customPaint({.painter =
                                        [fill](cairo_t* cr, ui::Size s) {
                                          constexpr double r = 14, pi = 3.14159265358979323846;
                                          // Starts a fresh sub-path so the first arc isn't joined
                                          // to an earlier point. Only the left corners are
                                          // rounded; the right side is square. The two arcs need a
                                          // height of at least 28, which the content's padding and
                                          // icon already exceed with 13 + 17 + 13 = 43.
                                          cairo_new_sub_path(cr);
                                          cairo_arc(cr, r, r, r, pi, 1.5 * pi);
                                          cairo_line_to(cr, s.width, 0);
                                          cairo_line_to(cr, s.width, s.height);
                                          cairo_arc(cr, r, s.height - r, r, 0.5 * pi, pi);
                                          cairo_close_path(cr);
                                          fill.apply(cr);
                                          cairo_fill(cr);
                                        },
                                    .child = std::move(content)});
    return ui::box({.width = 132,
                    .margin = {0, 0, 0, 10},
                    .semanticRole = p.active ? "tab selected" : "tab",
                    .semanticLabel = p.label,
                    .child = std::move(shape)});
  }

  std::unique_ptr<ui::AnimationController> anim_;
  TabLook from_;
};

}  // namespace

ui::TextStyle displayStyle() { return scale(27, 700, -0.5, 1.12); }
ui::TextStyle numeralStyle() { return scale(30, 300, -1.0, 1.0); }
ui::TextStyle headingStyle() { return scale(17, 600, -0.2, 1.2); }
ui::TextStyle labelStyle() { return scale(14, 700, 0.2, 1.0); }
ui::TextStyle eyebrowStyle() { return scale(11, 700, 2.5, 1.0); }
ui::TextStyle bodyStyle() { return scale(15, 400, 0, 1.5); }
ui::TextStyle metaStyle() { return scale(12, 500, 0, 1.3); }

// Works on a copy of the base style. The colour is always replaced, while a size or weight left
// out keeps the base's: labelStyle() with size 13 still has weight 700.
ui::TextStyle styled(ui::TextStyle base, ui::Color color, std::optional<double> size, std::optional<int> weight) {
  base.color = color;
  if (size) base.size = *size;
  if (weight) base.weight = *weight;
  return base;
}

ui::El glassPane(GlassPaneProps p) {
  const app::MockPalette& palette = *p.palette;
  // NAN stands for no fixed width.
  ui::El pane = ui::box({.width = p.width.value_or(NAN),
                         .padding = p.insets,
                         .decoration = {.color = palette.glass,
                                        .borderColor = palette.glassEdge,
                                        .borderWidth = 1,
                                        .radius = p.radius},
                         .alignment = p.fill ? std::optional(ui::Alignment::topLeft()) : std::nullopt,
                         .semanticRole = "pane",
                         .child = std::move(p.child)});
  // Wraps the pane before the shadow joins the stack, so the frosting applies to the pane's
  // rounded shape and not to its shadow.
  if (p.blur) pane = frostedBackdrop(26, p.radius, std::move(pane));
  // The shadow's spread of -8 is the shape inset by 8 on every side.
  ui::El shadow = ui::positioned({.left = 8,
                                  .top = 8,
                                  .right = 8,
                                  .bottom = 8,
                                  .child = cachedShadow(palette.isDark ? 0x66000000 : 0x2A21314B, {0, 22},
                                                        sigmaOfRadius(44), std::max(0.0, p.radius - 8))});
  // The shadow goes first so that the pane is painted over it. Its corner radius shrinks with the
  // inset, from 20 to 12 for example, and stops at 0 for panes with a radius below 8.
  return ui::stack({std::move(shadow), std::move(pane)});
}

ui::El eyebrow(const std::string& text, const app::MockPalette& palette) {
  std::string upper;
  // ICU handles letters outside ASCII and may change the length, as when a German sharp s becomes
  // SS. The semantic label below keeps the text as given, so assistive tools don't get the
  // capitals.
  icu::UnicodeString::fromUTF8(text).toUpper().toUTF8String(upper);
  return ui::box({.semanticRole = "heading",
                  .semanticLabel = text,
                  .child = ui::richText({.text = upper, .style = styled(eyebrowStyle(), palette.inkMuted), .maxLines = 1})});
}

ui::El ghostButton(GhostButtonProps p) { return std::make_shared<GhostButtonElement>(std::move(p)); }

ui::El highlighterButton(HighlighterButtonProps p) { return std::make_shared<HighlighterButtonElement>(std::move(p)); }

// A custom fill is darkened by calculation because the palette holds no deeper shade for it; the
// default accent has its own in accentDeep.
ui::Color pressedFill(const app::MockPalette& palette, std::optional<ui::Color> fill) {
  return fill ? darkened(*fill) : palette.accentDeep;
}

void paintNotebookPaper(cairo_t* cr, ui::Size size, const app::MockPalette& palette, double marginX) {
  // Paints paper, rules and margin in that order, each over the last. Source colour and line width
  // are left changed on the context, so a caller that needs its own must save them first.
  palette.paper.apply(cr);
  cairo_rectangle(cr, 0, 0, size.width, size.height);
  cairo_fill(cr);
  palette.rule.apply(cr);
  cairo_set_line_width(cr, 1.0);
  // Centred on y + 0.5 so a 1-pixel rule covers exactly one pixel row.
  for (double y = 26; y < size.height; y += 26) {
    // The rules gather in one path and are stroked together after the loop. A height of 100 gives
    // rules at 26, 52 and 78; a height of 26 or less gives none.
    cairo_move_to(cr, 0, y + 0.5);
    cairo_line_to(cr, size.width, y + 0.5);
  }
  cairo_stroke(cr);
  // A margin at 0, below it, or at or beyond the right edge means no margin line.
  if (marginX > 0 && marginX < size.width) {
    palette.margin.apply(cr);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, marginX, 0);
    cairo_line_to(cr, marginX, size.height);
    cairo_stroke(cr);
  }
}

ui::El notebookPaper(const app::MockPalette& palette, double marginX) {
  // The painter keeps this pointer and reads the palette at each paint, so the palette must
  // outlive the element.
  const app::MockPalette* pal = &palette;
  return ui::fill(ui::customPaint(
      {.painter = [pal, marginX](cairo_t* cr, ui::Size s) { paintNotebookPaper(cr, s, *pal, marginX); }}));
}

ui::El inkField(InkFieldProps p) {
  const app::MockPalette& palette = *p.palette;
  ui::TextStyle entry = styled(bodyStyle(), palette.ink, std::nullopt, 500);
  ui::El chip = ui::box({.width = 34,
                         .height = 34,
                         .decoration = {.color = palette.accent.withOpacity(palette.isDark ? 0.22 : 0.16), .circle = true},
                         .child = ui::center(deskIcon(DeskIcon::mic, 18, palette.accentDeep))});
  // The height comes to 58, and the 24 set aside for the text holds a body line of 15 x 1.5 =
  // 22.5.
  ui::El field = ui::textField({.controller = p.controller, .placeholder = p.hint, .height = 24 + 2 * 17, .style = entry});
  return ui::box({.padding = ui::Insets::symmetric(16, 0),
                  .decoration = {.color = palette.wash, .borderColor = palette.glassEdge, .borderWidth = 1, .radius = 14},
                  .semanticRole = "field",
                  .semanticLabel = p.hint,
                  .child = ui::row({deskIcon(p.icon, 19, palette.inkMuted), ui::sized(12, 0),
                                    ui::expanded(std::move(field)), std::move(chip)})});
}

ui::El indexTab(IndexTabProps p) { return std::make_shared<IndexTabElement>(std::move(p)); }

ui::El deskAction(DeskActionProps p) {
  const app::MockPalette& palette = *p.palette;
  ui::Color fill = p.primary ? palette.accent : palette.wash;
  // A primary tile's border matches its fill, so it can't be seen, yet both kinds keep a border of
  // 1 and the same size.
  ui::Color border = p.primary ? palette.accent : palette.glassEdge;
  ui::Color fg = p.primary ? onAccent : palette.ink;
  ui::El content = ui::flex({.mainAlign = ui::MainAlign::center,
                             .mainSize = ui::MainSize::min,
                             .spacing = 8,
                             .children = {deskIcon(p.icon, 17, fg),
                                          ui::flexible(1,
                                                       ui::richText({.text = p.label,
                                                                     .style = styled(labelStyle(), fg, 13),
                                                                     .maxLines = 1}),
                                                       false)}});
  ui::El tile = ui::box({.padding = ui::Insets::symmetric(14, 13),
                         .decoration = {.color = fill, .borderColor = border, .borderWidth = 1, .radius = 13},
                         .alignment = ui::Alignment::center(),
                         .semanticRole = "button",
                         .semanticLabel = p.label,
                         .child = std::move(content)});
  return tapTarget(std::move(tile), std::move(p.onTap));
}

ui::El overlayInsets(ui::El child, double topInset) {
  // A negative inset counts as 0, so the child is never pushed up.
  return ui::padding({0, std::max(0.0, topInset), 0, 0}, std::move(child));
}

ui::Color onInk(const app::MockPalette& palette) { return palette.isDark ? palette.paper : ui::Color(0xFFFFFFFF); }

// The plain form of tapHandlers(), without a pressed look, for children that keep no state. With
// an empty onTap the pointer cursor still shows and a tap does nothing.
ui::El tapTarget(ui::El child, std::function<void()> onTap) {
  ui::GestureProps tap;
  tap.behavior = ui::HitBehavior::opaque;
  tap.onTap = [onTap = std::move(onTap)](ui::Point) {
    if (onTap) onTap();
  };
  tap.child = std::move(child);
  return ui::mouseRegion({.cursor = "pointer", .child = ui::gestures(std::move(tap))});
}

}  // namespace plumo::desk
