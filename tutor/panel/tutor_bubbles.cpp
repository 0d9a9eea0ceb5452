/*
 * Builds the tutor's prompt card and the bubbles of the conversation, which share one painted
 * outline through bubble(). The builder functions pick colours, padding and content, and bubble()
 * adds the fill, border, optional shadow and semantics around them. Most are plain functions of
 * their arguments; the last-said chip alone keeps state, to animate its height when its expanded
 * flag flips. That flag belongs to the caller: a tap merely calls onTap, and the chip changes when
 * it is rebuilt with the new value.
 */
#include "tutor/panel/tutor_bubbles.h"

#include <memory>
#include <numbers>

#include "tutor/panel/bounded_scroll.h"
#include "tutor/panel/markdown_text.h"
#include "tutor/panel/panel_look.h"
#include "ui/animation.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/text.h"

namespace plumo::tutor {
namespace {

using ui::El;

// The bubble outline: 18 px corners, 6 px at the bottom right.
void bubblePath(cairo_t* cr, ui::Rect r) {
  constexpr double pi = std::numbers::pi;
  // Radii shrink with the bubble so that opposite corners cannot overlap. A bubble 20 px high gets
  // 10 px corners and keeps its 6 px tail; one 8 px high gets 4 px for both.
  const double big = std::min({kBubbleRadius, r.width / 2, r.height / 2});
  const double small = std::min(kBubbleTailRadius, big);
  // Starts afresh so that no line is drawn from an earlier point. After that cairo_arc itself
  // joins each corner to the one before, which is why the straight sides are not written out.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.x + big, r.y + big, big, pi, 1.5 * pi);
  cairo_arc(cr, r.right() - big, r.y + big, big, 1.5 * pi, 2 * pi);
  cairo_arc(cr, r.right() - small, r.bottom() - small, small, 0, 0.5 * pi);
  cairo_arc(cr, r.x + big, r.bottom() - big, big, 0.5 * pi, pi);
  cairo_close_path(cr);
}

struct BubbleLook {
  ui::Color fill;
  ui::Color border;
  bool shadow = false;
  ui::Insets padding;
};

El bubble(const BubbleLook& look, std::string role, std::string label, El content) {
  ui::CustomPaintProps paint;
  // The look is captured by value because painting happens after bubble() has returned.
  paint.painter = [look](cairo_t* cr, ui::Size s) {
    bubblePath(cr, {0, 0, s.width, s.height});
    look.fill.apply(cr);
    cairo_fill(cr);
    // Inset by half a pixel so that the 1 px border, centred on its path, stays inside the bubble
    // and falls on whole pixels.
    bubblePath(cr, {0.5, 0.5, s.width - 1, s.height - 1});
    look.border.apply(cr);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  };
  paint.child = ui::padding(look.padding, std::move(content));
  ui::BoxProps box;
  // This box contributes just the shadow; the fill comes from the painter, because a single radius
  // could not describe the smaller corner.
  if (look.shadow) box.decoration = ui::Decoration{.radius = kBubbleRadius, .shadow = kSoftShadow};
  box.semanticRole = std::move(role);
  box.semanticLabel = std::move(label);
  box.child = ui::customPaint(std::move(paint));
  return ui::box(std::move(box));
}

ui::Color outline(const app::MockPalette& p, bool speaking) {
  return speaking ? p.accent.withOpacity(0.55) : p.glassEdge;
}

El plainText(std::string s, ui::TextStyle style, int maxLines) {
  ui::TextProps t;
  t.text = std::move(s);
  t.style = std::move(style);
  t.maxLines = maxLines;
  return ui::richText(std::move(t));
}

El optionButton(const app::MockPalette& palette, std::string option, std::function<void()> onTap) {
  ui::BoxProps b;
  b.padding = {12, 10, 12, 10};
  b.decoration = ui::Decoration{.color = panelRaisedFill(palette), .borderColor = palette.glassEdge, .borderWidth = 1,
                                .radius = 12};
  b.child = ui::row({ui::expanded(ui::text(option, panelStyle(13.5, 600, palette.ink))),
                     panelIcon(PanelIcon::arrowForward, 15, palette.accentDeep)},
                    8);
  // The option text is moved here, after the row above has used it; swapping the two would leave
  // the button blank.
  return tapTarget("option", std::move(option), std::move(onTap), ui::box(std::move(b)));
}

class LastSaidChipState;

class LastSaidChip : public ui::StatefulOf<LastSaidChipState> {
 public:
  LastSaidChip(const app::MockPalette& palette, std::string text, bool expanded, bool speaking, std::function<void()> tap)
      : palette(palette), text(std::move(text)), expanded(expanded), speaking(speaking), onTap(std::move(tap)) {}
  // Held by reference, so the palette must outlive the chip and its rebuilds.
  const app::MockPalette& palette;
  std::string text;
  bool expanded, speaking;
  std::function<void()> onTap;
};

// The chip's height limit moves between its two values over 180 ms.
class LastSaidChipState : public ui::State {
 public:
  void initState() override {
    grow_ = std::make_unique<ui::AnimationController>(async::Millis(180), root().scheduler());
    // Set before the listener is added, so a chip created expanded appears at full height at once,
    // with no animation or early rebuild.
    grow_->setValue(props().expanded ? 1 : 0);
    listener_ = grow_->addListener([this] { setState(); });
  }
  void didUpdate(const ui::Element& old) override {
    // Reacts to the expanded flag alone; new text or a change in speaking redraws the chip without
    // moving its height.
    if (static_cast<const LastSaidChip&>(old).expanded != props().expanded) {
      grow_->animateTo(props().expanded ? 1 : 0);
    }
  }
  void dispose() override {
    grow_->removeListener(listener_);
    grow_.reset();
  }

  El build(ui::BuildContext&) override {
    const LastSaidChip& p = props();
    const app::MockPalette& pal = p.palette;
    const char* label = p.speaking ? "RUVO IS SAYING" : "RUVO SAID";
    El header = ui::row({panelIcon(p.speaking ? PanelIcon::soundWaves : PanelIcon::textLines, 12, pal.accentDeep),
                         ui::box({.width = 6}), ui::expanded(ui::text(label, panelStyle(10, 700, pal.inkMuted, 0, 1.4))),
                         panelIcon(p.expanded ? PanelIcon::collapse : PanelIcon::expand, 14, pal.inkMuted)});
    El body;
    // The body switches at once while the height is still moving: on collapse, the three-line text
    // is already in place as the chip shrinks around it.
    if (p.expanded) {
      ui::TextStyle style = panelStyle(14, 400, pal.ink, 1.4);
      // No limit of its own, because the box around the column already bounds the height and the
      // flexible slot gives the body what the header leaves.
      body = boundedScroll({.maxHeight = ui::kInfinity,
                            .fadeFrom = 0.86,
                            .child = markdownText({.text = p.text, .style = style, .markerColor = pal.accentDeep})});
    } else {
      body = plainText(p.text, panelStyle(13.5, 400, pal.ink, 1.35), 3);
    }
    El column = ui::flex({.axis = ui::Axis::vertical,
                          .crossAlign = ui::CrossAlign::stretch,
                          .mainSize = ui::MainSize::min,
                          .children = {header, ui::box({.height = 6}), ui::flexible(1, body, false)}});
    const double limit = ui::lerp(kLastSaidCollapsedHeight, kLastSaidExpandedHeight, grow_->value());
    // The limits are for the whole chip, so the 11 px of padding above and below, 22 together, are
    // taken off for the content.
    El chip = bubble({panelSurface(pal), outline(pal, p.speaking), false, {14, 11, 14, 11}}, "last said", p.text,
                     ui::box({.maxHeight = limit - 22, .child = std::move(column)}));
    return tapTarget("button", label, p.onTap, std::move(chip));
  }

 private:
  const LastSaidChip& props() const { return element<LastSaidChip>(); }
  std::unique_ptr<ui::AnimationController> grow_;
  int listener_ = 0;
};

}  // namespace

const char* promptCardLabel(const std::string& kind) { return kind == "quiz" ? "QUICK CHECK" : "RUVO ASKS"; }

El ruvoPromptCard(RuvoPromptCardProps p) {
  // The palette pointer is read without a check, so the caller must set it. The colours are taken
  // during this call.
  const app::MockPalette& pal = *p.palette;
  std::vector<El> rows;
  rows.push_back(ui::row({panelIcon(PanelIcon::sparkle, 13, pal.accentDeep), ui::box({.width = 6}),
                          ui::expanded(ui::text(promptCardLabel(p.prompt.kind), panelStyle(10.5, 700, pal.inkMuted, 0, 1.5)))}));
  rows.push_back(ui::box({.height = 7}));
  rows.push_back(ui::richText({.text = p.prompt.question, .style = panelStyle(14.5, 600, pal.ink, 1.35)}));
  rows.push_back(ui::box({.height = 11}));
  // Gaps go between buttons and not before the first: three choices add five rows to the four
  // above, nine in all. A prompt without choices shows the question alone.
  for (size_t i = 0; i < p.prompt.choices.size(); ++i) {
    if (i > 0) rows.push_back(ui::box({.height = 8}));
    std::function<void(int)> pick = p.onPick;
    // Each button holds its own copy of the handler and its position in choices, which is the
    // index the answer is reported by. An empty handler makes the tap do nothing.
    rows.push_back(optionButton(pal, p.prompt.choices[i], [pick, i] {
      if (pick) pick(static_cast<int>(i));
    }));
  }
  El column = ui::flex({.axis = ui::Axis::vertical,
                        .crossAlign = ui::CrossAlign::stretch,
                        .mainSize = ui::MainSize::min,
                        .children = std::move(rows)});
  return bubble({panelSurface(pal), pal.accent.withOpacity(0.55), true, {14, 12, 14, 12}}, "prompt card",
                p.prompt.question, std::move(column));
}

El tutorBubble(const app::MockPalette& pal, std::string text, bool speaking) {
  ui::TextStyle style = panelStyle(14.5, 400, pal.ink, 1.42);
  // The 26 is the 13 px of padding above and below, so that the bubble as a whole keeps to its
  // maximum height. The text is copied here because it is moved into the label afterwards.
  El content = boundedScroll({.maxHeight = kTutorBubbleMaxHeight - 26,
                              .child = markdownText({.text = text, .style = style, .markerColor = pal.accentDeep})});
  return bubble({panelSurface(pal), outline(pal, speaking), true, {16, 13, 16, 13}}, "tutor bubble", std::move(text),
                std::move(content));
}

El lastSaidChip(const app::MockPalette& palette, std::string text, bool expanded, bool speaking,
                std::function<void()> onTap) {
  return std::make_shared<LastSaidChip>(palette, std::move(text), expanded, speaking, std::move(onTap));
}

El myQuestionBubble(const app::MockPalette& pal, std::string text) {
  // The prefix is added here, so callers pass the bare question. The bubble shows at most three
  // lines, while the semantic label carries the whole text.
  std::string shown = "You: " + text;
  return bubble({myQuestionBubbleFill(pal), pal.accent.withOpacity(0.45), false, {14, 11, 14, 11}}, "question", shown,
                plainText(shown, panelStyle(13.5, 400, pal.ink, 1.35), 3));
}

}  // namespace plumo::tutor
