/*
 * Turns pointer input over the magnified pane into strokes in page units, moves the band along as
 * the writer reaches its right half, and paints the result. Pointer events reach the ZoomWriter,
 * which maps them through the slice on show, hands over finished strokes and asks for a new slice.
 * That slice normally goes out through onSliceChanged and comes back through configure, which must
 * tell the writer's own moves from outside ones. The element owns the writer, feeds it each new
 * configuration and the pane's size from layout, and rebuilds whenever the writer calls back.
 */
#include "canvas/zoom/zoom_window.h"

#include <algorithm>
#include <cmath>

#include "canvas/painting/page_painter.h"
#include "canvas/widgets/canvas_chrome.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/props_element.h"
#include "ui/root.h"
#include "ui/tooltip.h"

namespace plumo::canvas {

// ---- the writer ----

ZoomWriter::ZoomWriter(StrokeInput::ProcessStroke process, async::Scheduler& scheduler, std::function<void()> rebuild)
    : process_(std::move(process)), scheduler_(scheduler), rebuild_(std::move(rebuild)), waitTimer_(scheduler) {}

ZoomWriter::~ZoomWriter() { waitTimer_.cancel(); }

// During a glide the visible band lies between glideFrom_ and the configured slice, which is
// already the destination. Mapping and painting both use this value, so ink lands where the pen is
// seen.
ZoomSlice ZoomWriter::shown() const {
  if (!glideFrom_ || !slide_) return config_.slice;
  return ZoomSlice::lerp(*glideFrom_, config_.slice, slide_->curved(kZoomGlideCurve));
}

// ownMove_ marks a slice change the writer asked for itself. Such a move keeps its glide running
// if goTo started it, or drops the glide if freeze did. The flag stays set through updates that
// leave the slice in place, so a rebuild that arrives before the new slice does not use it up.
void ZoomWriter::configure(ZoomWindow next) {
  ZoomSlice old = config_.slice;
  config_ = std::move(next);
  if (config_.slice.sameSpot(old)) return;
  if (ownMove_) {
    ownMove_ = false;
    if (!ownMoveGlides_) {
      glideFrom_.reset();
      if (slide_) slide_->stop();
    }
    ownMoveGlides_ = false;
    return;
  }
  // The locator, a page turn or a reopening moved the slice: jump.
  cancelWaitingAdvance();
  glideFrom_.reset();
  if (slide_) slide_->stop();
}

void ZoomWriter::down(int pointer, ui::Point local, bool isPen) {
  if (touches_.down(pointer, local, isPen)) abandonStroke();
  if (touches_.gesture() == InkGesture::panning) return;
  // Fingers are ignored while a pen writes.
  if (!isPen && pointer_ && touches_.penDown()) return;
  // A pending advance or a running glide would shift the band under the new stroke, so both end
  // before the first point is mapped.
  cancelWaitingAdvance();
  freeze();
  pointer_ = pointer;
  raw_.clear();
  points_.clear();
  advanceEarned_ = false;
  reach_ = 0;
  strokeStartMs_ = nowMs();
  if (config_.onPenDown) config_.onPenDown();
  addRaw(local);
}

// Points outside the pane are dropped, not moved to its edge. The whole raw list is processed
// again for each new point, so points_ is replaced rather than extended.
void ZoomWriter::addRaw(ui::Point local) {
  if (local.x < 0 || local.y < 0 || local.x > pane_.width || local.y > pane_.height) return;
  ui::Point p = shown().toPage(local, pane_);
  raw_.push_back({p.x, p.y, static_cast<double>(nowMs() - strokeStartMs_)});
  points_ = process_(raw_, config_.brush.maxR(), config_.brush.minR());
  if (rebuild_) rebuild_();
}

void ZoomWriter::move(int pointer, ui::Point local) {
  if (auto step = touches_.move(pointer, local)) {
    panBy(*step);
    return;
  }
  if (touches_.gesture() == InkGesture::panning) return;
  // A stroke that went down outside the pane has no raw points and stays ignored, even if the
  // pointer then moves inside.
  if (pointer_ != pointer || raw_.empty()) return;
  addRaw(local);
  // The farthest point counts, not the last, so a stroke that ends by turning back left keeps its
  // reach. Only moves count: a dot made without moving earns no advance, even in the right half.
  if (pane_.width > 0) reach_ = std::max(reach_, local.x / pane_.width);
  if (!advanceEarned_ && ZoomSlice::overshoot(local, pane_) > 0) advanceEarned_ = true;
}

// Ends the stroke in a fixed order: hand over the points, clear the live ink, then decide on the
// advance. After an abandoned stroke the lists are empty, so nothing is handed over and no advance
// follows.
void ZoomWriter::up(int pointer) {
  if (!touches_.up(pointer)) return;
  if (pointer_ && *pointer_ != pointer) return;
  pointer_.reset();
  // Handed over before any advance, so the stroke is on the page when the window moves.
  if (!points_.empty()) {
    std::vector<app::SP> pts = points_;
    if (config_.brush.tool == app::BrushTool::eraser) {
      if (config_.onErase) config_.onErase(std::move(pts));
    } else if (config_.onStroke) {
      app::CommittedStroke s;
      s.points = std::move(pts);
      s.color = config_.brush.color;
      s.tool = config_.brush.tool;
      s.opacity = config_.brush.preset().opacity;
      s.baseRadius = config_.brush.preset().radius;
      config_.onStroke(std::move(s));
    }
  }
  // Taken before the raw points are cleared, and in page units, so it stays valid if the band
  // moves before the advance is worked out.
  std::optional<double> penX;
  if (!raw_.empty()) penX = raw_.back().x;
  raw_.clear();
  points_.clear();
  if (rebuild_) rebuild_();
  // Crossing the middle earns an advance; how far the stroke reached decides whether it comes at
  // once or after a pause that another stroke can cancel.
  ZoomAdvanceWhen when = !advanceEarned_ ? ZoomAdvanceWhen::never
                         : reach_ >= kZoomReachNow ? ZoomAdvanceWhen::now
                                                   : ZoomAdvanceWhen::afterPause;
  advanceEarned_ = false;
  reach_ = 0;
  if (!penX) return;
  if (when == ZoomAdvanceWhen::now) {
    applyAdvance(shown().advancedFor(pane_, *penX));
  } else if (when == ZoomAdvanceWhen::afterPause) {
    waitThenAdvance(*penX);
  }
}

void ZoomWriter::cancel(int pointer) {
  touches_.cancel(pointer);
  abandonStroke();
}

// Drops the stroke without handing it over. With pointer_ empty, later moves of the same pointer
// add nothing.
void ZoomWriter::abandonStroke() {
  pointer_.reset();
  reach_ = 0;
  if (!raw_.empty() || !points_.empty()) {
    raw_.clear();
    points_.clear();
    advanceEarned_ = false;
    if (rebuild_) rebuild_();
  }
}

void ZoomWriter::cancelWaitingAdvance() {
  waitTimer_.cancel();
  waitPenX_.reset();
}

// Only the pen's x is stored. The target is computed when the timer fires, from the slice and pane
// size of that moment.
void ZoomWriter::waitThenAdvance(double penX) {
  cancelWaitingAdvance();
  waitPenX_ = penX;
  std::weak_ptr<int> alive = alive_;
  waitTimer_.start(kZoomWait, [this, alive] {
    if (alive.expired()) return;
    std::optional<double> x = std::exchange(waitPenX_, std::nullopt);
    if (!x) return;
    applyAdvance(shown().advancedFor(pane_, *x));
  });
}

// At the page's bottom the slice stays as it is and turning the page is left to the callback. An
// advance to the spot already shown is dropped, so no glide runs without a change.
void ZoomWriter::applyAdvance(const ZoomAdvance& a) {
  cancelWaitingAdvance();
  if (a.atBottom) {
    if (config_.onTurnPage) config_.onTurnPage();
    return;
  }
  if (a.slice.sameSpot(shown())) return;
  goTo(a.slice);
}

// The flags and the glide's start must be set before sliceChanged, which can call configure before
// it returns. Starting from shown() lets a second advance take over from the middle of a glide
// without a jump.
void ZoomWriter::goTo(const ZoomSlice& target) {
  ownMove_ = true;
  ownMoveGlides_ = true;
  glideFrom_ = shown();
  if (!slide_) {
    slide_ = std::make_unique<ui::AnimationController>(kZoomGlide, scheduler_);
    std::weak_ptr<int> alive = alive_;
    slide_->addListener([this, alive] {
      if (alive.expired()) return;
      if (rebuild_) rebuild_();
    });
    slide_->onStatus = [this, alive](ui::AnimationStatus s) {
      // With glideFrom_ gone, shown() returns the configured slice itself.
      if (!alive.expired() && s == ui::AnimationStatus::completed) glideFrom_.reset();
    };
  }
  slide_->setValue(0);
  slide_->forward();
  sliceChanged(target);
}

// Makes the place reached in mid-glide the real slice, so the band stops where it is seen; its y
// can then lie between two ruled lines.
void ZoomWriter::freeze() {
  if (!glideFrom_ || !slide_ || !slide_->animating()) return;
  ZoomSlice here = shown();
  slide_->stop();
  ownMove_ = true;
  ownMoveGlides_ = false;
  sliceChanged(here);
}

void ZoomWriter::panBy(ui::Point movement) {
  cancelWaitingAdvance();
  ZoomSlice now = shown();
  double scale = now.scaleFor(pane_);
  if (!(scale > 0)) return;
  // Subtracted because the page follows the fingers: moving right by 52 pixels at scale 2 lowers x
  // by 26 units, within the margins.
  ZoomSlice target = now.movedTo({now.x - movement.x / scale, now.y - movement.y / scale}, pane_);
  if (target.sameSpot(now)) return;
  freeze();
  sliceChanged(target);
}

void ZoomWriter::sliceChanged(const ZoomSlice& s) {
  if (config_.onSliceChanged) {
    config_.onSliceChanged(s);
  } else {
    // Nobody holds the slice: keep it here, as the canvas page would.
    ZoomWindow next = config_;
    // Set on a copy because configure compares the new slice with config_.slice; changed in place,
    // the move would look like no change.
    next.slice = s;
    configure(std::move(next));
  }
}

// ---- the element ----

namespace {

constexpr double kRadius = 16;
constexpr double kBorder = 1.5;

// Tells the writer the pane's size at every layout.
struct PaneSizeProps {
  // Not owned; the window's state holds the writer.
  ZoomWriter* writer = nullptr;
  ui::El child;
};
class PaneSizeNode : public ui::Node {
 public:
  ui::Size layout(const ui::Constraints& c) override {
    ui::Size s = ui::Node::layout(c);
    if (auto* w = ui::propsOf<PaneSizeProps>(*this).writer) w->setPane(s);
    return s;
  }
};
ui::El paneSize(PaneSizeProps p) { return ui::makeElement<PaneSizeProps, PaneSizeNode>(std::move(p)); }

// Runs from the bottom left up and round both top corners, leaving the bottom corners square. It
// discards any path already begun, so other shapes must be added after it.
void topRoundedPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_path(cr);
  cairo_move_to(cr, x, y + h);
  cairo_line_to(cr, x, y + r);
  cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
  cairo_line_to(cr, x + w - r, y);
  cairo_arc(cr, x + w - r, y + r, r, 1.5 * M_PI, 2 * M_PI);
  cairo_line_to(cr, x + w, y + h);
  cairo_close_path(cr);
}

}  // namespace

// Bounds each stroke by its points widened by w on every side. A stroke without points keeps its
// inverted infinite bounds, fails the test and is left out.
app::StrokeList strokesIn(const app::StrokeList& strokes, ui::Rect page) {
  app::StrokeList shown;
  for (const auto& ref : strokes) {
    double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
    for (const app::SP& p : ref->points) {
      l = std::min(l, p.x - p.w), r = std::max(r, p.x + p.w);
      t = std::min(t, p.y - p.w), b = std::max(b, p.y + p.w);
    }
    if (r >= page.x && l <= page.right() && b >= page.y && t <= page.bottom()) shown.push_back(ref);
  }
  return shown;
}

void paintZoomPane(cairo_t* cr, ui::Size s, const ZoomSlice& shown, const app::StrokeList& strokes,
                   const std::vector<app::SP>* live, const app::BrushConfig& brush, const InkProgram* shader) {
  cairo_save(cr);
  // A rectangular clip: a rounded one would turn every ink chunk's clip into a mask.
  cairo_rectangle(cr, 0, 0, s.width, s.height);
  cairo_clip(cr);
  double k = shown.scaleFor(s);
  // Ink beyond the slice would be stroked only to be clipped away.
  app::StrokeList visible = strokesIn(strokes, shown.rectFor(s));
  cairo_save(cr);
  // The page is painted at full magnified size and shifted so that the slice's corner falls on the
  // pane's origin; the clip keeps the rest out.
  cairo_translate(cr, -shown.x * k, -shown.y * k);
  PagePainter page;
  page.strokes = &visible;
  page.live = live;
  page.inkProgram = shader;
  page.scale = k;
  page.brush = brush;
  page.paper = true;
  page.paint(cr, kPageWidth * k, kPageHeight * k);
  cairo_restore(cr);
  // The line the pen must cross to earn an advance.
  setSourceArgb(cr, kRuleColor);
  // Two short ticks at half the width, the same limit ZoomSlice::overshoot measures from; rounding
  // down keeps them on whole pixels.
  double mid = std::floor(s.width / 2);
  cairo_rectangle(cr, mid, 0, 1, 6);
  cairo_rectangle(cr, mid, s.height - 6, 1, 6);
  cairo_fill(cr);
  // The rounded top corners: what lies outside them is cleared.
  const double r = kRadius - 1;
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  // Under the even-odd rule the area covered by both the rounded path and the rectangle cancels
  // out, leaving just the two corner pieces to clear. The outer restore then brings back the
  // operator and fill rule.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  topRoundedPath(cr, 0, 0, s.width, r, r);
  cairo_rectangle(cr, 0, 0, s.width, r);
  cairo_fill(cr);
  cairo_restore(cr);
}

namespace {

ui::El chip(const std::string& text, ChromeIcon icon, std::function<void()> onTap) {
  ui::GestureProps g;
  g.behavior = ui::HitBehavior::opaque;
  g.onTap = [onTap = std::move(onTap)](ui::Point) {
    if (onTap) onTap();
  };
  g.child = ui::box({.width = 28,
                     .height = 28,
                     .decoration = {.color = 0xE6FFFFFF, .borderColor = kZoomAmber, .borderWidth = 1, .circle = true},
                     .alignment = ui::Alignment::center(),
                     .semanticRole = "button",
                     .semanticLabel = text,
                     .child = chromeIcon(icon, 16, 0xFF21314B)});
  return ui::tooltip(text, ui::mouseRegion({.cursor = "pointer", .child = ui::gestures(std::move(g))}));
}

class ZoomWindowState;
class ZoomWindowElement : public ui::StatefulOf<ZoomWindowState> {
 public:
  explicit ZoomWindowElement(ZoomWindowProps p) : props(std::move(p)) {}
  ZoomWindowProps props;
};

class ZoomWindowState : public ui::State {
 public:
  void initState() override {
    std::weak_ptr<void> alive = liveness();
    const ZoomWindowProps& p = element<ZoomWindowElement>().props;
    // process is read only here, so a later change to it in the props does not reach the writer.
    writer_ = std::make_unique<ZoomWriter>(p.process, root().scheduler(), [this, alive] {
      if (!alive.expired()) setState();
    });
    writer_->configure(p.window);
  }
  void didUpdate(const ui::Element&) override { writer_->configure(element<ZoomWindowElement>().props.window); }
  void dispose() override { writer_.reset(); }

  ui::El build(ui::BuildContext&) override {
    ZoomWriter* w = writer_.get();
    const ZoomWindow& cfg = w->config();
    // The painter gets copies of the strokes, live points and slice, so it draws the state of this
    // build even if the writer has since cleared its points.
    auto strokes = std::make_shared<app::StrokeList>(cfg.strokes);
    auto live = std::make_shared<std::vector<app::SP>>(w->points());
    ZoomSlice shown = w->shown();
    ui::CustomPaintProps paint;
    paint.painter = [strokes, live, shown, brush = cfg.brush, shader = cfg.shader](cairo_t* cr, ui::Size s) {
      paintZoomPane(cr, s, shown, *strokes, live->empty() ? nullptr : live.get(), brush, shader);
    };
    paint.foreground = [](cairo_t* cr, ui::Size s) {
      // Inset by half the line width so that the top and side strokes fall wholly inside the pane.
      topRoundedPath(cr, kBorder / 2, kBorder / 2, s.width - kBorder, s.height - kBorder / 2, kRadius - kBorder / 2);
      setSourceArgb(cr, kZoomAmber);
      cairo_set_line_width(cr, kBorder);
      cairo_stroke(cr);
    };

    ui::ListenerProps input;
    input.behavior = ui::HitBehavior::opaque;
    // Whatever is not touch, a mouse included, counts as a pen. These callbacks hold a bare
    // pointer to the writer and so must not run after dispose.
    input.onDown = [w](const ui::PointerEvent& e) { w->down(e.pointer, e.local, e.kind != ui::PointerKind::touch); };
    input.onMove = [w](const ui::PointerEvent& e) { w->move(e.pointer, e.local); };
    input.onUp = [w](const ui::PointerEvent& e) { w->up(e.pointer); };
    input.onCancel = [w](const ui::PointerEvent& e) { w->cancel(e.pointer); };
    input.child = ui::customPaint(std::move(paint));

    std::vector<ui::El> layers;
    layers.push_back(ui::fill(ui::keyed("zoom-pane", paneSize({.writer = w, .child = ui::pointerListener(std::move(input))}))));
    layers.push_back(ui::positioned(
        {.left = 6, .top = 6, .child = ui::ignorePointer(ui::opacity(0.75, chromeIcon(ChromeIcon::pencil, 22, kZoomAmber)))}));
    std::function<void()> onClose = cfg.onClose;
    layers.push_back(ui::positioned(
        {.top = 4,
         .right = 4,
         .child = ui::row({chip("Next line", ChromeIcon::nextLine, [w] { w->nextLine(); }),
                           chip("Close the zoom window", ChromeIcon::close, onClose)},
                          4)}));
    return ui::box({.height = cfg.height,
                    .child = ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = std::move(layers)})});
  }

 private:
  std::unique_ptr<ZoomWriter> writer_;
};

}  // namespace

ui::El zoomWindow(ZoomWindowProps p) { return std::make_shared<ZoomWindowElement>(std::move(p)); }

}  // namespace plumo::canvas
