/*
 * Shows a full-size handwriting surface with a banner, a vision card and buttons laid over it.
 * Pointer events feed the pen methods of a WritingLabModel, which holds the strokes, the result
 * and the texts. When the model reports a change, the element rebuilds, reads the model again and
 * repaints the ink through paintInk(). WlState owns the model from initState() to dispose(), and
 * the closures made in build() use it through a raw pointer, so they are valid only in that span.
 */
#include "experiments/writing_lab.h"

#include <chrono>
#include <memory>

#include "app/platform/platform_utils.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/text.h"

namespace plumo::experiments {

using namespace ui;
using handwriting::WritingLabModel;

namespace {

// Paints in layers: paper, written strokes, faint ghost strokes, then a box and label for each
// recognised word. Strokes and boxes share the surface's local coordinates, so no transform is
// needed between them.
void paintInk(cairo_t* cr, Size s, const WritingLabModel& lab, const app::MockPalette& p) {
  p.paper.apply(cr);
  cairo_rectangle(cr, 0, 0, s.width, s.height);
  cairo_fill(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Reads pts[0] without a check, so callers must skip empty strokes.
  auto polyline = [cr](const std::vector<handwriting::Pt>& pts) {
    cairo_new_path(cr);
    cairo_move_to(cr, pts[0].x, pts[0].y);
    if (pts.size() == 1) cairo_line_to(cr, pts[0].x, pts[0].y);  // a dot of the round pen
    for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x, pts[i].y);
    cairo_stroke(cr);
  };
  p.ink.apply(cr);
  cairo_set_line_width(cr, 2.6);
  for (const auto& st : lab.strokes())
    if (!st.points.empty()) polyline(st.points);
  p.inkMuted.withOpacity(0.4).apply(cr);
  cairo_set_line_width(cr, 2.4);
  for (const auto& g : lab.ghostStrokes())
    if (g.size() >= 2) polyline(g);
  if (!lab.result()) return;
  for (const auto& w : lab.result()->words) {
    auto r = handwriting::boxToScreen(w);
    // The box is padded by 4 on each side: a word from 100 to 160 across starts at 96 and is 68
    // wide.
    double x = r.left - 4, y = r.top - 4, bw = r.right - r.left + 8, bh = r.bottom - r.top + 8, rad = 4;
    cairo_new_path(cr);
    // Cairo joins each arc to the previous one with a straight line, so four quarter circles taken
    // clockwise from the top right, plus the close, outline the whole rounded box.
    cairo_arc(cr, x + bw - rad, y + rad, rad, -M_PI / 2, 0);
    cairo_arc(cr, x + bw - rad, y + bh - rad, rad, 0, M_PI / 2);
    cairo_arc(cr, x + rad, y + bh - rad, rad, M_PI / 2, M_PI);
    cairo_arc(cr, x + rad, y + rad, rad, M_PI, 1.5 * M_PI);
    cairo_close_path(cr);
    p.accent.withOpacity(0.08).apply(cr);
    // The path is preserved because the stroke below outlines the same shape; a plain fill would
    // clear it.
    cairo_fill_preserve(cr);
    p.accent.apply(cr);
    cairo_set_line_width(cr, 1.6);
    cairo_stroke(cr);
    // The huge width limit keeps the label on one line however long the word is. It sits 2 above
    // the box, so a label 16 high over a box at y 96 starts at 78.
    TextLayout label(TextProps{.text = w.text, .style = {.weight = 600, .size = 12, .color = p.accentDeep}}, 1e6);
    cairo_save(cr);
    cairo_translate(cr, x, y - label.size().height - 2);
    label.paint(cr, p.accentDeep);
    cairo_restore(cr);
  }
}

// The accent form swaps both colours and weight to mark the main action. The tap position is
// dropped, so actions take no arguments.
El pill(const app::MockPalette& p, const std::string& icon, const std::string& s, bool accent, std::function<void()> onTap) {
  Color fg = accent ? p.paper : p.ink;
  El body = box({.padding = Insets::symmetric(14, 9),
                 .decoration = {.color = accent ? p.accent : p.wash, .radius = 18},
                 .semanticRole = "button",
                 .semanticLabel = s,
                 .child = row({text(icon, {.size = 15, .color = fg}), text(s, {.weight = accent ? 600 : 400, .size = 13, .color = fg})},
                              6, MainAlign::start, CrossAlign::center)});
  return gestures({.behavior = HitBehavior::opaque, .onTap = [f = std::move(onTap)](Point) { f(); }, .child = body});
}

El glass(const app::MockPalette& p, El child, const std::string& role) {
  return box({.padding = Insets::symmetric(14, 10),
              .decoration = {.color = p.surface(), .borderColor = p.border(), .borderWidth = 1, .radius = 14},
              .semanticRole = role,
              .child = std::move(child)});
}

El spinner(Color c) {
  return box({.width = 16, .height = 16, .semanticRole = "progress",
              .child = customPaint({.painter = [c](cairo_t* cr, Size s) {
                c.apply(cr);
                cairo_set_line_width(cr, 2);
                // Draws a fixed three-quarter ring. In the 16 box the radius is 7, which leaves
                // room for half of the 2-wide line and keeps the ring from being cut at the edge.
                cairo_arc(cr, s.width / 2, s.height / 2, s.width / 2 - 1, 0, 1.5 * M_PI);
                cairo_stroke(cr);
              }})});
}

class WlState;
// Carries the page's props. The engine and settings are read once, when the state starts, while
// the palette is read again on each build.
class WlElement : public StatefulOf<WlState> {
 public:
  explicit WlElement(WritingLabProps p) : props(std::move(p)) {}
  WritingLabProps props;
};

class WlState : public State {
 public:
  void initState() override {
    const auto& props = element<WlElement>().props;
    handwriting::WritingLabSettings settings =
        props.settings ? *props.settings : handwriting::WritingLabSettings{app::assetsDir(), app::platformSupportDir()};
    lab_ = std::make_unique<WritingLabModel>(props.engine ? *props.engine : handwriting::WritingLabEngine::bridge(),
                                             std::move(settings), [] {
                                               using namespace std::chrono;
                                               // A steady clock cannot jump when the system time is
                                               // changed, so differences between pen times stay
                                               // true. The number has no meaning as a date.
                                               return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
                                             });
    // Set before open(), so a change reported while opening is not missed. The setState body is
    // empty because the data lives in the model and only a rebuild is wanted.
    lab_->onChange = [this] {
      if (mounted()) setState([] {});
    };
    lab_->open();
  }
  // Destroying the model also drops its onChange closure, which holds a raw this.
  void dispose() override { lab_.reset(); }

  El build(BuildContext&) override {
    const app::MockPalette p = *element<WlElement>().props.palette;
    WritingLabModel* lab = lab_.get();
    // The outer listener does the writing, and a cancelled pointer ends the stroke like a lifted
    // pen. The empty pan handlers with zero slop are there to claim the drag at its first
    // movement; without them a scrolling parent could take it in mid-stroke.
    El surface = pointerListener(
        {.behavior = HitBehavior::opaque,
         .onDown = [lab](const PointerEvent& e) { lab->penDown({e.local.x, e.local.y}); },
         .onMove = [lab](const PointerEvent& e) { lab->penMove({e.local.x, e.local.y}); },
         .onUp = [lab](const PointerEvent&) { lab->penUp(); },
         .onCancel = [lab](const PointerEvent&) { lab->penUp(); },
         .child = gestures({.behavior = HitBehavior::opaque,
                            .onPanStart = [](Point) {},
                            .onPanUpdate = [](const PanUpdate&) {},
                            .onPanEnd = [](Point) {},
                            .panSlop = 0,
                            .child = box({.semanticRole = "writing surface",
                                          .child = repaintBoundary(customPaint({.painter = [lab, p](cairo_t* cr, Size s) {
                                            // The ink is read from the model at paint time rather
                                            // than copied at build time; only the palette is a
                                            // copy.
                                            paintInk(cr, s, *lab, p);
                                          }}))})})});
    auto banner = lab->bannerText();
    std::vector<TextSpan> spans;
    using K = WritingLabModel::BannerText;
    bool italic = banner.kind == K::loading || banner.kind == K::idle;
    spans.push_back({.text = banner.text, .color = banner.kind == K::error ? p.accentDeep : p.ink, .italic = italic});
    if (!banner.ghost.empty()) spans.push_back({.text = banner.ghost, .color = p.inkMuted.withOpacity(0.6), .italic = true});
    std::vector<El> bannerRow{text("\u270D", {.size = 18, .color = p.inkMuted}),
                              expanded(richText({.spans = std::move(spans), .style = {.size = 16, .color = p.ink}, .maxLines = 2}))};
    // The model names its colour as text: "teal" picks teal, and any other name falls back to the
    // accent.
    if (auto c = lab->busyColour()) bannerRow.push_back(spinner(*c == "teal" ? p.teal : p.accent));
    std::vector<El> cardRow{text("\U0001F50D", {.size = 14, .color = p.inkMuted}),
                            expanded(richText({.text = lab->visionCardText(),
                                               .style = {.size = 13, .color = lab->visionCardIsError() ? p.accent : p.ink},
                                               .maxLines = 2}))};
    // The spinner takes precedence, so Fetch cannot be tapped while a reading is under way.
    if (lab->visionReading()) cardRow.push_back(spinner(p.accent));
    else if (lab->showsFetch()) cardRow.push_back(pill(p, "\u2B07", "Fetch", false, [lab] { (void)lab->fetchVision(); }));
    std::vector<El> buttons;
    if (lab->showsAccept()) buttons.push_back(pill(p, "\u2713", "Accept", true, [lab] { lab->accept(); }));
    buttons.push_back(pill(p, "\u2715", "Clear", false, [lab] { lab->clear(); }));
    // The surface lies at the bottom and fills the page. The banner ignores pointers, so one can
    // write beneath it, but the vision card must receive them because it may hold the Fetch
    // button.
    return stack({.fit = StackFit::expand,
                  .children = {fill(surface),
                               positioned({.left = 16, .top = 16, .right = 76,
                                           .child = ignorePointer(glass(p, row(std::move(bannerRow), 10, MainAlign::start, CrossAlign::center), "banner"))}),
                               positioned({.left = 16, .top = 96, .right = 76,
                                           .child = glass(p, row(std::move(cardRow), 10, MainAlign::start, CrossAlign::center), "vision card")}),
                               positioned({.right = 16, .bottom = 16, .child = row(std::move(buttons), 10)})}});
  }

 private:
  std::unique_ptr<WritingLabModel> lab_;
};

}  // namespace

// Without a palette the light one is used, since build() dereferences the pointer unchecked. The
// page keeps the pointer and not a copy, so a caller's palette must outlive it.
El writingLabPage(WritingLabProps p) {
  if (!p.palette) p.palette = &app::lightPalette;
  return std::make_shared<WlElement>(std::move(p));
}

}  // namespace plumo::experiments
