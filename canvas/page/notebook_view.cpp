#include "canvas/page/notebook_view.h"

#include <algorithm>
#include <cmath>

#include "ui/focus.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/paint.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

using ui::El;

constexpr uint32_t kTint = 0x14203048;

// Field by field: GCC 12 misreads the designated form as uninitialised.
El paperBox() {
  ui::BoxProps p;
  p.decoration.color = kPaperColor;
  return ui::box(std::move(p));
}

class NotebookViewState;

class NotebookViewElement : public ui::StatefulOf<NotebookViewState> {
 public:
  explicit NotebookViewElement(NotebookViewProps p) : props(std::move(p)) {}
  NotebookViewProps props;
};

class NotebookViewState : public ui::State {
 public:
  void initState() override {
    const auto& p = element<NotebookViewElement>().props;
    page_ = std::make_unique<CanvasPageState>(p.process, p.clock, p.loader);
    CanvasHost host = p.model->host;
    std::weak_ptr<void> alive = liveness();
    host.rebuild = [this, alive] {
      if (!alive.expired()) setState();
    };
    page_->start(std::move(host));
    if (p.model->listen) {
      unlisten_ = p.model->listen([this, alive] {
        if (!alive.expired()) setState();
      });
    }
  }

  void dispose() override {
    if (unlisten_) unlisten_();
    page_->stop();
  }

  El build(ui::BuildContext&) override {
    const auto& p = element<NotebookViewElement>().props;
    NotebookModel& m = *p.model;
    ui::Size screen = root().viewSize();
    if (page_->showsProgress() || m.pageCount() < 1) {
      return paperBox();
    }
    syncGeometry();
    const PageGeometry& g = page_->geometry();
    offset_ = std::clamp(offset_, 0.0, std::max(0.0, g.columnHeight(m.pageCount()) - g.viewHeight));

    std::vector<El> layers;
    layers.push_back(ui::fill(paperBox()));
    for (int i = 0; i < m.pageCount(); ++i) {
      double top = g.viewTop + i * g.pitch - offset_;
      if (top > screen.height || top + g.pageHeight < g.viewTop) continue;  // off screen
      layers.push_back(ui::positioned({.left = 0, .top = top, .width = g.pageWidth, .height = g.pageHeight,
                                       .child = pageCanvas(i)}));
    }
    layers.push_back(ui::positioned({.left = 0, .top = g.viewTop, .width = g.pageWidth,
                                     .height = std::max(0.0, g.viewHeight), .child = drawingLayer()}));
    ui::FocusProps keys;
    keys.autofocus = true;
    keys.debugLabel = "notebook";
    keys.onKey = [this](const ui::KeyEvent& e) {
      if (e.down && ui::KeyCombo{'z', ui::kCtrl}.matches(e) && model().undo) {
        model().undo();
        return true;
      }
      return false;
    };
    keys.child = ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = std::move(layers)});
    return ui::focusable(std::move(keys));
  }

 private:
  El pageCanvas(int page) {
    const auto& p = element<NotebookViewElement>().props;
    NotebookModel& m = *p.model;
    const app::StrokeList& strokes = m.strokes(page);
    auto layersOf = std::make_shared<PageLayers>(page_->pageLayers(page, strokes, noMarks_, m.brush(), p.pixelRatio, {}));
    bool current = page == m.pageIndex();
    ui::CustomPaintProps paint;
    paint.painter = [layersOf, current](cairo_t* cr, ui::Size s) {
      layersOf->background.paint(cr, s.width, s.height);
      if (layersOf->foreground) layersOf->foreground->paint(cr, s.width, s.height);
      if (layersOf->overlay) (*layersOf->overlay)(cr, s.width, s.height);
      if (!current) {
        setSourceArgb(cr, kTint);
        cairo_paint(cr);
      }
    };
    return ui::customPaint(std::move(paint));
  }

  // Geometry for the current view size; a resize keeps the same part of the notebook in view.
  // The element layer re-lays out on a resize without rebuilding, so input checks it too.
  bool syncGeometry() {
    ui::Size screen = root().viewSize();
    if (screen == builtFor_ && lastPitch_ > 0) return false;
    builtFor_ = screen;
    page_->layout(screen.width, screen.height, element<NotebookViewElement>().props.topSafe, 0);
    double pitch = page_->geometry().pitch;
    if (lastPitch_ > 0 && std::abs(pitch - lastPitch_) > 0.01) offset_ *= pitch / lastPitch_;
    lastPitch_ = pitch;
    return true;
  }

  // Content point of a point local to the drawing layer.
  std::pair<double, double> toContent(ui::Point local) const { return {local.x, local.y + offset_}; }

  El drawingLayer() {
    ui::GestureProps g;
    g.behavior = ui::HitBehavior::opaque;
    g.panSlop = 0;  // the stroke starts where the pointer went down
    g.onPanStart = [this](ui::Point at) {
      syncGeometry();
      auto [cx, cy] = toContent(at);
      NotebookModel& m = model();
      // The pan tool moves the view and the lasso selects: neither lays ink down.
      app::BrushTool tool = m.brush().tool;
      inkDrag_ = tool != app::BrushTool::pan && tool != app::BrushTool::select;
      if (!inkDrag_) return;
      page_->input().drawStart(cx, cy, page_->geometry(), m.pageCount(), m.brush());
      penMoved();
      setState();
    };
    g.onPanUpdate = [this](const ui::PanUpdate& u) {
      if (!inkDrag_) return;
      auto [cx, cy] = toContent(u.local);
      NotebookModel& m = model();
      page_->input().drawUpdate(cx, cy, page_->geometry(), m.pageCount(), m.brush());
      penMoved();
      setState();
    };
    g.onPanEnd = [this](ui::Point) {
      if (!inkDrag_) return;
      NotebookModel& m = model();
      StrokeOutcome out = page_->input().drawEnd(m.brush());
      penMoved();
      setState();
      if (auto* c = std::get_if<CommitStroke>(&out)) {
        if (m.commit) m.commit(c->page, std::move(c->stroke));
      } else if (auto* e = std::get_if<EraseAlong>(&out)) {
        if (m.erase) m.erase(e->page, std::move(e->path));
      }
    };
    ui::ListenerProps scroll;
    scroll.behavior = ui::HitBehavior::translucent;
    scroll.onScroll = [this](const ui::PointerEvent& e) {
      offset_ += e.scrollDelta.y;
      setState();
    };
    scroll.child = ui::gestures(std::move(g));
    return ui::pointerListener(std::move(scroll));
  }

  NotebookModel& model() { return *element<NotebookViewElement>().props.model; }
  void penMoved() {
    if (model().penMoved) model().penMoved(page_->input().penPosition());
  }

  std::unique_ptr<CanvasPageState> page_;
  app::StrokeList noMarks_;
  std::function<void()> unlisten_;
  double offset_ = 0;
  double lastPitch_ = 0;
  bool inkDrag_ = false;  // this drag draws or erases
  ui::Size builtFor_{};
};

}  // namespace

El notebookView(NotebookViewProps p) { return std::make_shared<NotebookViewElement>(std::move(p)); }

}  // namespace plumo::canvas
