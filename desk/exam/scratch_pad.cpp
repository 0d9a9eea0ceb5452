/*
 * Turns pointer movement into ink and keeps the committed strokes in memory for as long as the pad
 * is mounted. Each pointer sample is converted to page units and the whole gesture is processed
 * again into live points, which the painter draws over the committed strokes. Lifting the pointer
 * either commits those points as a pen stroke or uses them as the eraser's path. The owner is then
 * handed a copy of the strokes, and a delayed picture is scheduled for a connected tutor session.
 * Pointer conversion depends on the width noted by the latest paint, so painting and input share
 * that one piece of state.
 */
#include "desk/exam/scratch_pad.h"

#include <cmath>

#include "app/log/log.h"
#include "app/state/app_state.h"
#include "canvas/page/engine_stroke.h"
#include "canvas/page/tutor_page_context.h"
#include "canvas/painting/ink_program.h"
#include "canvas/painting/page_painter.h"
#include "canvas/strokes/stroke_erasing.h"
#include "desk/tokens/desk_tokens.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"
#include "ui/surface.h"
#include "ui/text.h"

namespace plumo::desk {

app::BrushConfig scratchBrush(app::BrushTool tool) {
  return app::BrushConfig{.tool = tool, .size = app::BrushSize::medium, .color = 0xFF0D0D0D};
}

namespace {

using ui::El;
constexpr double kPageUnits = 768;
constexpr async::Millis kContextDelay{700};

// The counter keeps keys distinct within the process: the first pad without a key of its own gets
// "scratch-pad-1", the next "scratch-pad-2". With a shared key, a search by key could not tell two
// pads apart.
std::string newBoundaryKey() {
  static int next = 0;
  return "scratch-pad-" + std::to_string(++next);
}

El toolPill(const app::MockPalette& pal, DeskIcon icon, const std::string& text, bool active, std::function<void()> onTap) {
  ui::Color fg = active ? pal.accentDeep : pal.ink;
  El pill = ui::box({.padding = {14, 9, 14, 9},
                     .decoration = {.color = active ? pal.accent.withOpacity(0.18) : pal.wash,
                                    .borderColor = active ? pal.accent : pal.glassEdge,
                                    .borderWidth = 1,
                                    .radius = 20,
                                    .shadow = ui::Shadow{.color = 0x22000000, .offset = {0, 0}, .blur = sigmaOfRadius(10)}},
                     .semanticRole = "button",
                     .semanticLabel = text,
                     .semanticStates = active ? uint32_t(ui::kSemanticSelected) : 0u,
                     .child = ui::row({deskIcon(icon, 16, active ? pal.accentDeep : pal.inkMuted), ui::sized(6, NAN),
                                       ui::text(text, styled(labelStyle(), fg))})});
  return tapTarget(std::move(pill), std::move(onTap));
}

class PadElement : public ui::StatefulElement {
 public:
  explicit PadElement(ScratchPadProps p) : props(std::move(p)) {}
  std::unique_ptr<ui::State> createState() const override;
  ScratchPadProps props;
};

class PadState : public ui::State {
 public:
  // Props are read through the element at each use and not copied, so the callbacks, the context
  // text and the app state come from the element the state is attached to now.
  const ScratchPadProps& p() const { return element<PadElement>().props; }

  void initState() override {
    // Initial strokes and the boundary key are read once, here. From then on strokes_ is the pad's
    // own, and a later change to either prop has no effect on it.
    if (p().initialStrokes) strokes_ = *p().initialStrokes;
    boundary_ = p().boundaryKey ? *p().boundaryKey : newBoundaryKey();
    // Without the brush shader the strokes are drawn by the outline route.
    try {
      shader_ = canvas::prepareInkProgram();
    } catch (const std::exception&) {
      shader_.reset();
    }
  }
  void dispose() override { timer_.reset(); }

  El build(ui::BuildContext&) override {
    const app::MockPalette& pal = *p().palette;
    // The painter gets its own copies, so strokes changed after this build cannot alter or
    // invalidate what an already built painter draws.
    auto committed = std::make_shared<app::StrokeList>(strokes_);
    auto live = std::make_shared<std::vector<app::SP>>(live_);
    app::BrushConfig brush = scratchBrush(tool_);
    auto shader = shader_;
    bool paper = p().paper;
    El surface = ui::customPaint({.painter = [this, alive = liveness(), committed, live, brush, shader, paper](cairo_t* cr,
                                                                                                        ui::Size size) {
      // Painting is where the pad learns its real width, which toPage needs. The liveness token
      // guards the captured "this" in case the painter runs after the state is gone, and a zero
      // width is ignored so that toPage never divides by it.
      if (!alive.expired() && size.width > 0) width_ = size.width;
      canvas::PagePainter pp{.strokes = committed.get(), .live = live->empty() ? nullptr : live.get(),
                             .inkProgram = shader.get(), .scale = size.width / kPageUnits, .brush = brush, .paper = paper,
                             .pixelRatio = 1};
      pp.paint(cr, size.width, size.height);
    }});
    // Opaque hit behaviour lets the blank parts of the surface take the pointer too, not just
    // places where something is drawn.
    El input = ui::mouseRegion({.cursor = "crosshair",
                                .child = ui::pointerListener({.behavior = ui::HitBehavior::opaque,
                                                              .onDown = [this](const ui::PointerEvent& e) { down(e); },
                                                              .onMove = [this](const ui::PointerEvent& e) { move(e); },
                                                              .onUp = [this](const ui::PointerEvent&) { up(); },
                                                              .child = surface})});
    std::vector<El> layers;
    if (!paper) layers.push_back(ui::fill(ui::box({.decoration = {.color = pal.isDark ? ui::Color(0xFF1F2229) : ui::Color(0xFFFCFCFD)}})));
    layers.push_back(ui::fill(input));
    // The keyed boundary wraps only the surface and its ink. The tool pills are stacked outside
    // it, so they do not appear in the picture that send() takes.
    El boundary = ui::keyed(boundary_, ui::repaintBoundary(ui::box({.semanticRole = "pad", .semanticLabel = "Rough work",
                                                                    .child = ui::stack(ui::StackProps{.fit = ui::StackFit::expand,
                                                                                                      .children = std::move(layers)})})));
    std::vector<El> pills{toolPill(pal, DeskIcon::pencil, "Write", tool_ != app::BrushTool::eraser, [this] { setTool(app::BrushTool::pen); }),
                          ui::sized(6, NAN),
                          toolPill(pal, DeskIcon::eraser, "Erase", tool_ == app::BrushTool::eraser, [this] { setTool(app::BrushTool::eraser); })};
    if (!strokes_.empty()) {
      pills.push_back(ui::sized(8, NAN));
      pills.push_back(toolPill(pal, DeskIcon::trash, "Clear working", false, [this] { clear(); }));
    }
    return ui::stack(ui::StackProps{.fit = ui::StackFit::expand,
                                    .children = {ui::fill(boundary), ui::positioned({.left = 16, .bottom = 16, .child = ui::row(std::move(pills))})}});
  }

 private:
  // Both axes are divided by the width, because the page has one scale and no fixed height. On a
  // pad 384 wide the local point (192, 96) becomes (384, 192), and the painter's scale of 384 /
  // 768 = 0.5 brings it back to the same place.
  ui::Point toPage(ui::Point local) const { return {local.x * kPageUnits / width_, local.y * kPageUnits / width_}; }
  int64_t nowMs() { return static_cast<int64_t>(root().scheduler().epochMillis()); }

  void down(const ui::PointerEvent& e) {
    raw_.clear();
    live_.clear();
    // Sample times count from this press, so the start must be set before the first addRaw, which
    // then records a time close to 0.
    strokeStart_ = nowMs();
    addRaw(toPage(e.local));
  }
  void move(const ui::PointerEvent& e) {
    // A non-empty raw_ marks a stroke in progress. up() empties it, so moves with no button held
    // add nothing.
    if (!raw_.empty()) addRaw(toPage(e.local));
  }
  void addRaw(ui::Point at) {
    raw_.push_back({at.x, at.y, static_cast<double>(nowMs() - strokeStart_)});
    app::BrushConfig brush = scratchBrush(tool_);
    try {
      // The engine gets all samples since the press each time, not just the new one, so the shape
      // of earlier points may still change as the stroke grows. If it throws, live_ keeps the last
      // good result and the stroke goes on.
      live_ = canvas::processStrokeThroughEngine(raw_, brush.maxR(), brush.minR());
    } catch (const std::exception& e) {
      app::printLine(std::string("[pad] stroke processing failed: ") + e.what());
    }
    setState();
  }
  void up() {
    // With no processed points there is nothing to commit or erase, so the owner is not told and
    // no picture is scheduled.
    if (live_.empty()) {
      raw_.clear();
      return;
    }
    setState([&] {
      if (tool_ == app::BrushTool::eraser) {
        canvas::ErasedPage erased = canvas::eraseFromPage(strokes_, live_);
        if (!erased.changed.empty()) {
          app::StrokeList kept;
          // One cursor walks erased.changed beside the strokes, which relies on its indexes being
          // in ascending order without repeats. With five strokes and changed = {1, 3}, strokes 0,
          // 2 and 4 are kept and the remaining pieces of the erased ones are appended after them.
          size_t next = 0;
          for (size_t i = 0; i < strokes_.size(); ++i) {
            if (next < erased.changed.size() && erased.changed[next] == static_cast<int>(i)) {
              ++next;
              continue;
            }
            kept.push_back(strokes_[i]);
          }
          for (auto& piece : erased.pieces) kept.push_back(piece);
          strokes_ = std::move(kept);
        }
      } else {
        app::CommittedStroke s;
        s.points = live_;
        // The same colour as scratchBrush gives, so the ink does not change colour when the live
        // stroke becomes a committed one.
        s.color = 0xFF0D0D0D;
        s.tool = app::BrushTool::pen;
        s.opacity = scratchBrush(app::BrushTool::pen).preset().opacity;
        strokes_.push_back(app::makeStroke(std::move(s)));
      }
      live_.clear();
      raw_.clear();
    });
    if (p().onChanged) p().onChanged(app::StrokeList(strokes_));
    scheduleSend();
  }
  // Besides the strokes, this drops any gesture in progress and returns to the pen. The next build
  // then leaves out the "Clear working" pill, since strokes_ is empty.
  void clear() {
    setState([&] {
      strokes_.clear();
      live_.clear();
      raw_.clear();
      tool_ = app::BrushTool::pen;
    });
    if (p().onChanged) p().onChanged(app::StrokeList(strokes_));
  }
  void setTool(app::BrushTool tool) {
    setState([&] { tool_ = tool; });
  }

  void scheduleSend() {
    app::AppState* s = p().state;
    if (!s || !s->ruvoConnected) return;
    if (!timer_) timer_ = std::make_unique<async::Timer>(root().scheduler());
    // Each finished stroke starts the wait anew, so strokes ending at 0 ms and 500 ms lead to one
    // picture at about 1200 ms.
    timer_->start(kContextDelay, [this, alive = liveness()] {
      if (!alive.expired()) send();
    });
  }
  void send() {
    app::AppState* s = p().state;
    // The conditions are tested again because the session may have ended or the pad been removed
    // during the delay.
    if (!mounted() || !s || !s->ruvoConnected) return;
    try {
      ui::Node* node = ui::findByKey(&context().node(), boundary_);
      if (!node || node->size.width < 1 || node->size.height < 1) return;
      // Rounding up keeps a fractional last column or row: a width of 300.4 gives a picture 301
      // pixels wide.
      int w = static_cast<int>(std::ceil(node->size.width));
      int h = static_cast<int>(std::ceil(node->size.height));
      std::vector<uint8_t> png;
      {
        ui::ImageSurface image(w, h);
        ui::CairoContext cr(image.get());
        node->paint(cr.get());
        cairo_surface_flush(image.get());
        png = canvas::encodePng(image.get());
      }
      if (png.empty() || !mounted()) return;
      s->sendLessonContext(w, h, p().contextText, png);
    } catch (const std::exception&) {
      // A picture that cannot be made or sent is simply not sent.
    }
  }

  app::StrokeList strokes_;
  std::vector<app::SP> live_;
  std::vector<canvas::RawSample> raw_;
  int64_t strokeStart_ = 0;
  std::string boundary_;
  std::shared_ptr<const canvas::InkProgram> shader_;
  std::unique_ptr<async::Timer> timer_;
  // Starts at 1 and not 0, so that toPage has a valid divisor even before the first paint.
  double width_ = 1;
  app::BrushTool tool_ = app::BrushTool::pen;
};

std::unique_ptr<ui::State> PadElement::createState() const { return std::make_unique<PadState>(); }

}  // namespace

El scratchPad(ScratchPadProps p) { return std::make_shared<PadElement>(std::move(p)); }

}  // namespace plumo::desk
