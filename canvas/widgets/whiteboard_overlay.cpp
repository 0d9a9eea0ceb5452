/*
 * Shows the tutor's board over the canvas, either as a full overlay, a panel on the right, a tab
 * at the edge or nothing. A build first picks the mode, then measures how far down the drawing
 * reaches, derives the board's height and scroll range, and stacks the layers from back to front.
 * The scroll position lives in the state and changes through drags, the wheel and the jump chip;
 * the rest comes from the inputs and goes back through their callbacks. Offsets run from 0 at the
 * top down to -maxScroll at the latest content.
 */
#include "canvas/widgets/whiteboard_overlay.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "canvas/painting/oscal_painter.h"
#include "canvas/painting/page_painter.h"
#include "canvas/widgets/canvas_chrome.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/text.h"
#include "ui/tooltip.h"

namespace plumo::canvas {

// `reserve`, `hostHeight` and `top` are in screen units, `contentBottom` in board units, and
// `scale` must be above zero. With content to 2000, reserve 96, host 800, scale 0.5 and top 46,
// the inset is 92, the height is the larger of 2000 + 48 + 192 = 2240 and 1600 - 92 = 1508, and
// maxScroll is 2332 * 0.5 - 800 = 366.
BoardGeometry boardGeometry(double reserve, double contentBottom, double hostHeight, double scale, double top) {
  BoardGeometry g;
  g.topInset = top / scale;
  g.boardHeight = std::max(contentBottom + 48 + reserve / scale, hostHeight / scale - g.topInset);
  // In screen units, unlike the two fields above. Short content makes the board just fill the
  // host, and then the range is 0.
  g.maxScroll = std::max(0.0, (g.boardHeight + g.topInset) * scale - hostHeight);
  return g;
}

// Lowest point of the drawing in board units, taken from the commands' coordinates. An empty list
// gives 0, and so does a drawing that lies wholly above the top edge.
double contentBottom(const std::vector<tutor::DrawCmd>& commands) {
  double lowest = 0;
  auto take = [&](double v) {
    // A single infinite coordinate would otherwise make the board endlessly tall, so values that
    // are not finite are passed over.
    if (std::isfinite(v)) lowest = std::max(lowest, v);
  };
  for (const auto& c : commands) {
    // The branch is picked at compile time from the command's type. A type without a branch adds
    // nothing to the height and raises no error, so a new drawing command needs one here.
    std::visit(
        [&](const auto& d) {
          using T = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<T, tutor::DrawCmd_HatchRect> || std::is_same_v<T, tutor::DrawCmd_Image> ||
                        std::is_same_v<T, tutor::DrawCmd_Rect>) {
            take(d.y + d.h);
          } else if constexpr (std::is_same_v<T, tutor::DrawCmd_GradientPath> ||
                               std::is_same_v<T, tutor::DrawCmd_FilledPath>) {
            take(d.y);
          } else if constexpr (std::is_same_v<T, tutor::DrawCmd_Polygon>) {
            for (const auto& p : d.pts) take(p.y);
          } else if constexpr (std::is_same_v<T, tutor::DrawCmd_NativeText>) {
            // Allows 1.4 times the font size below y for a line of this text: size 20 at y 100
            // counts as reaching 128.
            take(d.y + 1.4 * d.size);
          } else if constexpr (std::is_same_v<T, tutor::DrawCmd_SimpleText>) {
            take(d.y + d.size);
          } else if constexpr (std::is_same_v<T, tutor::DrawCmd_QuadBezier>) {
            // A Bezier curve stays inside the hull of its control points, so their lowest y is a
            // bound that needs no solving. It can overshoot: y values 0, 100, 0 count as 100
            // though the curve turns at 50.
            take(d.y0), take(d.y1), take(d.y2);
          } else if constexpr (std::is_same_v<T, tutor::DrawCmd_CubicBezier>) {
            take(d.y0), take(d.y1), take(d.y2), take(d.y3);
          } else if constexpr (std::is_same_v<T, tutor::DrawCmd_Line>) {
            take(d.y1), take(d.y2);
          } else if constexpr (std::is_same_v<T, tutor::DrawCmd_Circle>) {
            take(d.y + d.r);
          }
        },
        c);
  }
  return lowest;
}

// Room to keep free below the content, in screen units. No tutor panel, or one of height 50 (50 +
// 34 = 84), gives the minimum of 96; a panel of 200 gives 234. The bottom inset is added after the
// minimum is taken.
double boardReserve(double ruvoPanelHeight, double bottomInset) {
  return std::max(96.0, ruvoPanelHeight > 0 ? ruvoPanelHeight + 34 : 0.0) + bottomInset;
}

std::string reviewLabel(tutor::BoardTime startedAt, const std::string& title) {
  // Cut to whole seconds first, since the label shows nothing finer than minutes.
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(startedAt));
  std::tm local{};
  // Converts to the device's local time. localtime_r writes to our own struct, where plain
  // localtime would use storage shared with other callers.
  localtime_r(&t, &local);
  // Twelve-hour clock: hour 0 reads 12 am, hour 12 reads 12 pm and hour 13 reads 1 pm.
  int h = local.tm_hour % 12;
  if (h == 0) h = 12;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d %s", h, local.tm_min, local.tm_hour < 12 ? "am" : "pm");
  std::string label = "Taught at " + std::string(buf);
  if (!title.empty()) label += " \u00b7 " + title;
  return label;
}

// The order of the tests matters. An empty board in landscape is hidden before `collapsed` is
// looked at, so it leaves no peek tab, and `collapsed` comes before full and side. Portrait or a
// lecture goes on to peek or full even without content. A square host counts as portrait.
WhiteboardMode whiteboardMode(const WhiteboardInputs& in) {
  bool landscape = in.host.width > in.host.height;
  if (!in.lecture && landscape && !in.hasContent) return WhiteboardMode::hidden;
  if (in.collapsed) return WhiteboardMode::peek;
  if (!landscape || in.lecture) return WhiteboardMode::full;
  return WhiteboardMode::side;
}

// While following, the offset is derived from the current range, so the newest content stays in
// view as the board grows. A stored offset is clamped again because the range may have shrunk
// since it was saved.
double BoardScroll::effective(double maxScroll) const {
  double o = followLatest ? -maxScroll : scrollOffset;
  return std::clamp(o, -maxScroll, 0.0);
}

// Coming within 2 units of the end resumes following. With a range of 366, -300 is stored as a
// fixed position while -365 turns following on. A range of 0 always ends up following.
void BoardScroll::apply(double v, double maxScroll) {
  v = std::clamp(v, -maxScroll, 0.0);
  if (v > -maxScroll + 2) {
    followLatest = false;
    scrollOffset = v;
  } else {
    // scrollOffset keeps its old value here, which does no harm because effective() ignores it
    // while following.
    followLatest = true;
  }
}

namespace {

constexpr uint32_t kDarkButton = 0xCC21314B;

void paintBoardPaper(cairo_t* cr, ui::Size size, double offset, double spacing, BoardPaper paper) {
  // Below this spacing the pattern would blur into a tint. The test also keeps zero or negative
  // steps out of fmod and the loops, which would not end with them.
  if (spacing < 6) return;
  // Reduces the scroll offset to one period, so just the visible lines are drawn. An offset of -50
  // with spacing 30 leaves -20, which is raised to 10 for the first line.
  double y0 = std::fmod(offset, spacing);
  if (y0 < 0) y0 += spacing;
  cairo_save(cr);
  if (paper == BoardPaper::squares) {
    setSourceArgb(cr, 0x1A16305A);
    cairo_set_line_width(cr, 1);
    for (double y = y0; y < size.height + spacing; y += spacing) {
      if (y < -1) continue;
      cairo_move_to(cr, 0, y);
      cairo_line_to(cr, size.width, y);
    }
    for (double x = spacing / 2; x < size.width; x += spacing) {
      cairo_move_to(cr, x, 0);
      cairo_line_to(cr, x, size.height);
    }
    cairo_stroke(cr);
  } else {
    setSourceArgb(cr, 0x2A16305A);
    for (double y = y0; y < size.height + spacing; y += spacing) {
      if (y < -1) continue;
      // Dots are squares of 2.2 centred on the grid point, gathered into one path and filled once
      // after the loops.
      for (double x = spacing / 2; x < size.width; x += spacing) cairo_rectangle(cr, x - 1.1, y - 1.1, 2.2, 2.2);
    }
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

// Dashes of 5 with gaps of 5, the last one cut at the bottom edge. The x of 0.5 centres the one
// unit line on a pixel column so it is not smeared over two.
void paintDottedSeam(cairo_t* cr, ui::Size size) {
  cairo_save(cr);
  setSourceArgb(cr, 0x33203048);
  cairo_set_line_width(cr, 1);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (double y = 0; y < size.height; y += 10) {
    cairo_move_to(cr, 0.5, y);
    cairo_line_to(cr, 0.5, std::min(y + 5, size.height));
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Wraps `child` so that the tooltip and the semantic label share one text. An unset callback is
// allowed and the tap is then ignored, but the target still takes the touch.
ui::El tapTarget(const std::string& label, std::string role, std::function<void()> onTap, ui::El child) {
  ui::GestureProps g;
  g.behavior = ui::HitBehavior::opaque;
  g.onTap = [f = std::move(onTap)](ui::Point) {
    if (f) f();
  };
  g.child = ui::box({.semanticRole = std::move(role), .semanticLabel = label, .child = std::move(child)});
  return ui::tooltip(label, ui::mouseRegion({.cursor = "pointer", .child = ui::gestures(std::move(g))}));
}

ui::El roundDarkButton(const std::string& label, ChromeIcon icon, std::function<void()> onTap) {
  return tapTarget(label, "button", std::move(onTap),
                   ui::box({.width = 30,
                            .height = 30,
                            .decoration = {.color = kDarkButton, .circle = true},
                            .alignment = ui::Alignment::center(),
                            .child = chromeIcon(icon, 16, 0xFFFFFFFF)}));
}

ui::El darkPill(std::vector<ui::El> children) {
  return ui::box({.padding = ui::Insets::symmetric(12, 6),
                  .decoration = {.color = kDarkButton, .radius = 14},
                  .child = ui::row(std::move(children), 6, ui::MainAlign::start, ui::CrossAlign::center)});
}

ui::El pillText(const std::string& text) { return ui::text(text, {.weight = 500, .size = 12, .color = 0xFFFFFFFF}); }

ui::El peekTab(const WhiteboardInputs& in) {
  // A quarter turn clockwise about the origin throws the text to the left of it, so it is then
  // moved 14 to the right, back into the tab.
  ui::El board = ui::layer({.transform = ui::Matrix::rotation(M_PI / 2).then(ui::Matrix::translation(14, 0)),
                            .child = ui::text("Board", {.weight = 600, .size = 12, .color = kPaperInk})});
  // The height of 132 is used again in OverlayState::build to centre the tab on the host's edge,
  // so the two must change together.
  ui::El tab = ui::box({.width = 30,
                        .height = 132,
                        .decoration = {.color = kBoardPaperColor,
                                       .radius = 14,
                                       .shadow = ui::Shadow{.color = 0x33000000, .blur = 8}},
                        .child = ui::column({ui::box({.height = 14}), chromeIcon(ChromeIcon::presenter, 18, kPaperInk),
                                             ui::box({.height = 6}), ui::box({.width = 30, .height = 60, .child = board})},
                                            0, ui::MainAlign::start, ui::CrossAlign::center)});
  return tapTarget("Show Ruvo's board", "peek tab", in.onReveal, std::move(tab));
}

class OverlayState;
class OverlayElement : public ui::StatefulOf<OverlayState> {
 public:
  explicit OverlayElement(WhiteboardInputs i) : in(std::move(i)) {}
  WhiteboardInputs in;
};

// Holds the scroll position across rebuilds. Geometry is worked out anew in every build that shows
// the board, so new content or a resized host takes effect without further bookkeeping.
class OverlayState : public ui::State {
 public:
  ui::El build(ui::BuildContext&) override {
    const WhiteboardInputs& in = element<OverlayElement>().in;
    WhiteboardMode mode = whiteboardMode(in);
    if (mode == WhiteboardMode::hidden) return ui::box({.width = 0, .height = 0});
    if (mode == WhiteboardMode::peek) {
      return ui::stack(ui::StackProps{
          .fit = ui::StackFit::expand,
          .children = {ui::positioned({.top = (in.host.height - 132) / 2, .right = 0, .child = peekTab(in)})}});
    }
    const bool full = mode == WhiteboardMode::full;
    const double W = in.host.width, H = in.host.height;
    // Width of the panel: the whole host when full, otherwise a share of it, such as 480 for 0.4
    // of 1200. The scale below then maps kBoardWidth onto this width, so a wider panel enlarges
    // the drawing.
    const double P = full ? W : W * in.widthFraction;
    const double s = P / kBoardWidth;
    const double R = boardReserve(in.ruvoPanelHeight, in.bottomInset);
    // Static because the painter keeps a pointer to the list and uses it after this build has
    // returned; a local empty vector would be gone by then.
    static const std::vector<tutor::DrawCmd> kNone;
    const std::vector<tutor::DrawCmd>* commands = in.commands ? in.commands : &kNone;
    // The first 46 leaves room for the button row, which starts at 8 and is 30 high, and the
    // host's top inset comes on top of that.
    const BoardGeometry g = boardGeometry(R, contentBottom(*commands), H, s, 46 + in.topInset);
    const double o = scroll_.effective(g.maxScroll);

    std::vector<ui::El> layers;
    if (full) {
      ui::CustomPaintProps paper;
      BoardPaper kind = in.lecture ? BoardPaper::squares : BoardPaper::dots;
      // Uses the same offset and scale as the board, so the pattern moves and grows with the
      // drawing. The side panel has no paper layer of its own.
      paper.painter = [o, s, kind](cairo_t* cr, ui::Size size) {
        setSourceArgb(cr, kBoardPaperColor);
        cairo_rectangle(cr, 0, 0, size.width, size.height);
        cairo_fill(cr);
        paintBoardPaper(cr, size, o, 30 * s, kind);
      };
      layers.push_back(ui::fill(ui::customPaint(std::move(paper))));
    }
    // The board, scrolled by drags and the wheel.
    ui::CustomPaintProps board;
    // `commands` is captured as a pointer, so the list must stay alive until painting is done. The
    // geometry, scale and offset are copies from this build.
    board.painter = [commands, images = in.images, g, s, o](cairo_t* cr, ui::Size size) {
      cairo_save(cr);
      // Without the clip, a scrolled drawing would spill outside the panel.
      cairo_rectangle(cr, 0, 0, size.width, size.height);
      cairo_clip(cr);
      // The top inset is in board units and is scaled back to the screen here. The offset is 0 or
      // negative and pulls the drawing up.
      cairo_translate(cr, 0, g.topInset * s + o);
      OscalPainter p;
      p.commands = commands;
      p.boardWidth = kBoardWidth;
      p.boardHeight = g.boardHeight;
      p.images = images;
      p.onNeedImage = [](const std::string&) {};
      p.paint(cr, {kBoardWidth * s, g.boardHeight * s});
      cairo_restore(cr);
    };
    ui::GestureProps drag;
    drag.behavior = ui::HitBehavior::opaque;
    // The delta is added to the effective position, not the stored one, so a drag that starts
    // while following sets off from the bottom and does not jump to an old offset.
    drag.onPanUpdate = [this, max = g.maxScroll](const ui::PanUpdate& u) { scrollTo(scroll_.effective(max) + u.delta.y, max); };
    drag.child = ui::box({.semanticRole = "whiteboard", .child = ui::customPaint(std::move(board))});
    ui::ListenerProps wheel;
    wheel.behavior = ui::HitBehavior::opaque;
    wheel.onScroll = [this, max = g.maxScroll](const ui::PointerEvent& e) {
      // Subtracted where the drag adds: the content follows a finger, but a positive wheel delta
      // moves on towards the end.
      scrollTo(scroll_.effective(max) - e.scrollDelta.y, max);
    };
    wheel.child = ui::gestures(std::move(drag));
    layers.push_back(ui::fill(ui::pointerListener(std::move(wheel))));

    if (!full) {
      layers.push_back(ui::positioned({.left = 0, .top = 0, .bottom = 0, .width = 1,
                                       .child = ui::customPaint({.painter = paintDottedSeam})}));
      ui::GestureProps resize;
      resize.behavior = ui::HitBehavior::opaque;
      resize.onPanUpdate = [f = in.onWidthFraction, frac = in.widthFraction, W](const ui::PanUpdate& u) {
        // The panel is docked right and its handle sits on the left edge, so a drag to the left
        // widens it: -20 on a host of 1000 turns 0.40 into 0.42. The result goes to the callback,
        // and the width changes when new inputs bring it back.
        if (f && W > 0) f(frac - u.delta.x / W);
      };
      resize.child = ui::box({.alignment = ui::Alignment::center(),
                              .semanticRole = "resize strip",
                              .child = ui::box({.width = 4, .height = 44, .decoration = {.color = 0x4021314B, .radius = 2}})});
      // Added after the board so that it gets drags along the edge before the board can scroll.
      layers.push_back(ui::positioned({.left = 0, .top = 0, .bottom = 0, .width = 16,
                                       .child = ui::mouseRegion({.cursor = "ew-resize", .child = ui::gestures(std::move(resize))})}));
    }

    std::vector<ui::El> buttons;
    // A review of an earlier session offers replay and close in place of hiding the board.
    if (in.review) {
      buttons.push_back(roundDarkButton("Play again", ChromeIcon::replay, in.onRestartSession));
      buttons.push_back(roundDarkButton("Close", ChromeIcon::close, in.onCloseSession));
    } else {
      buttons.push_back(roundDarkButton("Hide board", ChromeIcon::exitFullScreen, in.onCollapse));
    }
    ui::PositionedProps at{.top = 8 + in.topInset, .child = ui::row(std::move(buttons), 6)};
    // The corner away from the resize edge in full mode, the panel's left corner in side mode. The
    // row is stacked above the resize strip it partly overlaps there.
    if (full) {
      at.right = 8;
    } else {
      at.left = 8;
    }
    layers.push_back(ui::positioned(std::move(at)));

    if (in.review) {
      // Spans the panel's width to centre the pill, so it ignores the pointer; otherwise the area
      // would block drags on the board beneath.
      layers.push_back(ui::positioned(
          {.left = 0, .top = in.topInset + 10, .right = 0,
           .child = ui::ignorePointer(ui::align(ui::Alignment::topCenter(),
                                                ui::box({.semanticRole = "review label",
                                                         .semanticLabel = reviewLabel(in.review->startedAt, in.review->title),
                                                         .child = darkPill({pillText(reviewLabel(in.review->startedAt, in.review->title))})})))}));
    }
    // Needs a builder, the shown flag and some text. The builder is given the same width limit as
    // the box, 300 for a panel of 500.
    if (in.subtitleBar && in.subtitleShown && !in.subtitleText.empty()) {
      layers.push_back(ui::positioned({.left = 16, .bottom = 14 + in.bottomInset,
                                       .child = ui::box({.maxWidth = 0.6 * P,
                                                         .child = in.subtitleBar(in.subtitleText, in.subtitleDuration, 0.6 * P)})}));
    }
    if (scroll_.showsJump(g.maxScroll)) {
      // Tapping it just turns following on, and the rebuild then takes the offset from the end of
      // the current range.
      layers.push_back(ui::positioned(
          {.left = 0, .right = 0, .bottom = 16 + in.bottomInset,
           .child = ui::align(ui::Alignment::bottomCenter(),
                              tapTarget("Jump to latest", "jump chip", [this] { setState([this] { scroll_.followLatest = true; }); },
                                        darkPill({chromeIcon(ChromeIcon::arrowDown, 14, 0xFFFFFFFF), pillText("Jump to latest")})))}));
    }
    ui::El panel = ui::layer({.clip = ui::Clip::rect,
                              .child = ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = std::move(layers)})});
    if (full) return ui::box({.semanticRole = "whiteboard panel", .semanticLabel = "full", .child = std::move(panel)});
    // The side panel is pinned to the right at its own width, and the rest of the host is left
    // without a layer from this widget.
    return ui::stack(ui::StackProps{
        .fit = ui::StackFit::expand,
        .children = {ui::positioned({.top = 0, .right = 0, .bottom = 0, .width = P,
                                     .child = ui::box({.semanticRole = "whiteboard panel", .semanticLabel = "side",
                                                       .child = std::move(panel)})})}});
  }

  const BoardScroll& scroll() const { return scroll_; }

 private:
  // Drags and the wheel both go through here, so each change is clamped, may resume following and
  // triggers a rebuild.
  void scrollTo(double v, double max) {
    setState([this, v, max] { scroll_.apply(v, max); });
  }

  BoardScroll scroll_;
};

}  // namespace

ui::El whiteboardOverlay(WhiteboardInputs in) { return std::make_shared<OverlayElement>(std::move(in)); }

}  // namespace plumo::canvas
