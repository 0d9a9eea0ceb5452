#include "canvas/page/notebook_view.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/log/log.h"
#include "app/platform/method_channels.h"
#include "app/screens/window_buttons.h"
#include "canvas/page/notebook_unavailable.h"
#include "canvas/page/page_dialogs.h"
#include "canvas/page/page_flags.h"
#include "canvas/page/page_navigation.h"
#include "canvas/page/page_shadow.h"
#include "canvas/page/view_transform.h"
#include "canvas/gestures/canvas_gestures.h"
#include "canvas/strokes/lasso.h"
#include "canvas/tools/tool_shortcuts.h"
#include "canvas/widgets/canvas_chrome.h"
#include "canvas/widgets/dock_layout.h"
#include "canvas/page/tutor_page_context.h"
#include "canvas/painting/oscal_painter.h"
#include "canvas/experiment/experiment_pane.h"
#include "canvas/zoom/zoom_canvas.h"
#include "canvas/zoom/zoom_window.h"
#include "ui/focus.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/overlay.h"
#include "ui/paint.h"
#include "ui/props_element.h"
#include "ui/root.h"

namespace plumo::canvas {
namespace {

using ui::El;

constexpr uint32_t kTint = 0x14203048;
constexpr uint32_t kKeyPageUp = 0xff55, kKeyPageDown = 0xff56, kKeyUp = 0xff52, kKeyDown = 0xff54;
constexpr uint32_t kNoShortcutMods = ui::kCtrl | ui::kMeta;

// Field by field: GCC 12 misreads the designated form as uninitialised.
El paperBox() {
  ui::BoxProps p;
  p.decoration.color = kPaperColor;
  return ui::box(std::move(p));
}

// Calls back when the space it is laid out in changes size: the element layer lays out again on
// a resize without rebuilding, and the page geometry has to follow the screen.
struct SizeWatchProps {
  std::function<void()> onResize;
  El child;
};
class SizeWatchNode : public ui::Node {
 public:
  ui::Size layout(const ui::Constraints& c) override {
    ui::Size s = ui::Node::layout(c);
    if (last_ && !(*last_ == s)) {
      if (const auto& f = ui::propsOf<SizeWatchProps>(*this).onResize) f();
    }
    last_ = s;
    return s;
  }

 private:
  std::optional<ui::Size> last_;
};
El sizeWatch(SizeWatchProps p) { return ui::makeElement<SizeWatchProps, SizeWatchNode>(std::move(p)); }

std::string newCaptureKey() {
  static int next = 0;
  return "canvas-capture-" + std::to_string(++next);
}

// A page's painters with the tutor marks they point into.
struct PagePaint {
  app::StrokeList marks;
  std::optional<PageLayers> layers;
};

class NotebookViewState;

class NotebookViewElement : public ui::StatefulOf<NotebookViewState> {
 public:
  explicit NotebookViewElement(NotebookViewProps p) : props(std::move(p)) {}
  NotebookViewProps props;
};

class NotebookViewState : public ui::State {
 public:
  void initState() override {
    const NotebookViewProps& p = props();
    std::weak_ptr<void> alive = liveness();
    auto rebuild = [this, alive] {
      if (!alive.expired()) setState();
    };
    page_ = std::make_unique<CanvasPageState>(p.process, p.clock, p.loader);
    hints_ = std::make_unique<TransientHints>(root().scheduler(), rebuild);
    PageNavigationHost nav;
    nav.geometry = [this]() -> const PageGeometry& { return page_->geometry(); };
    nav.pageCount = [this] { return model().pageCount(); };
    nav.pageIndex = [this] { return model().pageIndex(); };
    nav.loadPage = [this](int page) {
      if (model().loadPage) model().loadPage(page);
    };
    nav_ = std::make_unique<PageNavigator>(transform_, std::move(nav), root().scheduler());
    nav_->followCurrentPage(openNotebookId());  // the page current when the screen starts
    transformListener_ = transform_.addListener(rebuild);
    lasso_ = std::make_unique<LassoSelection>([this](int page) -> const app::StrokeList& {
      return model().strokes(page);
    });
    multiTap_.onTap = [this, alive](int fingers) {
      if (!alive.expired()) (void)(fingers == 2 ? undoByGesture() : redoByGesture());
    };
    multiTap_.onSecondFinger = [] {};
    CanvasHost host = p.model->host;
    host.rebuild = rebuild;
    host.escape = [this, alive] { return !alive.expired() && handleEscape(); };
    host.capture = [this, alive](const app::PageContextInputs& in) -> std::optional<std::vector<uint8_t>> {
      if (alive.expired()) return std::nullopt;
      return captureCanvas(in);
    };
    page_->start(std::move(host));
    if (p.model->listen) {
      unlisten_ = p.model->listen([this, alive] {
        if (alive.expired()) return;
        followAuthoring();
        syncGeometry();
        nav_->followCurrentPage(openNotebookId());
        setState();
      });
    }
    bindControls();
  }

  void dispose() override {
    if (unlisten_) unlisten_();
    *props().controls = NotebookControls{};
    hints_->stop();
    nav_.reset();
    transform_.removeListener(transformListener_);
    page_->stop();
  }

  El build(ui::BuildContext&) override {
    NotebookModel& m = model();
    if (auto failed = m.openFailures ? m.openFailures() : std::vector<app::NotebookOpenFailure>{}; !failed.empty()) {
      std::function<void(ui::Rect)> others;
      if (m.openNotebookMenu)
        others = [this](ui::Rect at) { model().openNotebookMenu(root().overlays(), at, root().viewSize(), props().onDesk); };
      return notebookUnavailable({std::move(failed), std::move(others)});
    }
    if (page_->showsProgress() || m.pageCount() < 1) return paperBox();
    syncGeometry();
    const PageGeometry& g = page_->geometry();
    ui::Size screen = root().viewSize();
    bool panTool = m.brush().tool == app::BrushTool::pan;

    std::vector<El> layers;
    layers.push_back(ui::fill(paperBox()));
    // The viewer and the drawing layer above it share the page viewport's coordinates.
    std::vector<El> view;
    view.push_back(ui::fill(viewer(panTool, screen)));
    view.push_back(ui::keyed("canvas-drawing-layer",
                             ui::positioned({.left = 0, .top = 0, .bottom = 0, .width = g.pageWidth,
                                             .child = drawingLayer(panTool)})));
    ui::ListenerProps wheel;
    wheel.behavior = ui::HitBehavior::translucent;
    wheel.onScroll = [this](const ui::PointerEvent& e) {
      syncGeometry();
      nav_->applyScrollDelta(e.scrollDelta);
    };
    wheel.child = ui::stack(ui::StackProps{.fit = ui::StackFit::expand, .children = std::move(view)});
    // The page viewport is the labelled region a reader lands on: which notebook, which page.
    ui::BoxProps region;
    region.semanticRole = "canvas";
    region.semanticLabel = canvasName();
    region.child = ui::pointerListener(std::move(wheel));
    layers.push_back(ui::positioned({.left = 0, .top = g.viewTop, .right = 0, .height = std::max(0.0, g.viewHeight),
                                     .child = ui::box(std::move(region))}));

    // What floats over the pages, bottom to top, numbered as the layout's order has them.
    // 1: snap hint
    if (const auto& hint = hints_->snapHint()) {
      if (auto at = snapHintPlace(*hint, g, transform_.value(), screen)) {
        layers.push_back(ui::fill(snapHintButton(*at, [this] { revertSnap(); })));
      }
    }
    const bool covered = props().covered;
    // 2: zoom locator
    if (zoomOpen_ && !covered) {
      if (auto locator = buildZoomLocator(screen)) layers.push_back(ui::keyed("zoom-locator", ui::fill(std::move(*locator))));
    }
    // 3: gesture flash
    if (const auto& flash = hints_->gestureFlash()) layers.push_back(ui::fill(gestureFlashPill(*flash)));
    const bool selecting = !lasso_->selection().empty();
    // 4: whiteboard
    if (m.whiteboardVisible && m.whiteboardVisible() && m.whiteboard) {
      WhiteboardInputs board = m.whiteboard();
      board.host = screen;
      board.topInset = props().topSafe;
      layers.push_back(ui::keyed("whiteboard", ui::fill(whiteboardOverlay(std::move(board)))));
    }
    const TutorSlot slot = tutorSlot(screen);
    // 5: title strip; 6: selection bar
    // Both keep out of the window buttons' corner.
    const double buttons = app::windowButtonsReserve();
    if (!selecting && !covered) {
      layers.push_back(ui::positioned({.left = 0, .top = props().topSafe, .right = std::max(builtInset_, buttons),
                                       .child = canvasTitleStrip(titleStripInputs(screen))}));
    }
    if (selecting) {
      layers.push_back(ui::positioned(
          {.left = buttons, .top = props().topSafe + 8, .right = buttons,
           .child = selectionBar({static_cast<int>(lasso_->selectedStrokes().size()), [this] { copySelected(); },
                                  [this] { deleteSelected(); }, [this] { clearSelection(); }})}));
    }
    // 7: subtitle bar
    if (m.subtitleBar) placeInColumn(layers, slot, 138, "subtitle-bar", subtitleSlot(m.subtitleBar(slot)));
    // 8: side rails
    if (!selecting && !covered) {
      layers.push_back(ui::keyed("side-rails", ui::positioned({.left = 8, .top = g.viewTop, .child = canvasSideRails(railInputs())})));
    }
    // 9: experiment pane
    if (auto script = openScriptValue()) {
      ExperimentPaneProps pane;
      pane.script = std::move(*script);
      pane.onClose = [this] { setState([this] { openScript_.reset(); }); };
      if (m.runnableScript) pane.runnable = m.runnableScript;
      layers.push_back(ui::keyed("experiment-pane", ui::fill(experimentPane(std::move(pane)))));
    }
    // 10: window drag area
    layers.push_back(ui::fill(windowDragArea(
        [] { (void)app::MethodChannels::instance().invoke(app::kWindowManagerChannel, "startDragging"); })));
    // 11: tutor panel
    if (tutorOpen_ && m.tutorPanel) {
      if (El panel = m.tutorPanel(slot)) layers.push_back(ui::keyed("tutor-panel", ui::fill(std::move(panel))));
    }
    // 12: zoom window
    if (zoomOpen_ && !covered) {
      layers.push_back(ui::keyed("zoom-window", ui::positioned({.left = 0, .right = 0, .bottom = 0,
                                                                .child = zoomWindow({zoomWindowConfig(), props().process})})));
    }
    // 13: the toolkit in its dock
    if (!covered) {
      DockLayout docks = this->docks(screen);
      double lift = toolkitLift(docks.toolkitRaised, model().ruvoPanelHeight ? model().ruvoPanelHeight() : 0);
      ui::PositionedProps place{.bottom = lift, .child = slideAwayDock({canvasToolkit(toolkitInputs(screen)),
                                                                          isSmallTouchScreen(std::min(screen.width, screen.height))})};
      if (docks.toolkitOnLeft) {
        place.left = 24;
      } else {
        place.right = 24;
      }
      layers.push_back(ui::keyed("toolkit", ui::positioned(std::move(place))));
    }

    if (!covered) {
      // 14: evaluation prompt bar
      if (EvalPromptInputs eval = m.evalPrompt ? m.evalPrompt() : EvalPromptInputs{}; eval.session) {
        layers.push_back(ui::keyed("eval-prompt-bar", ui::positioned({.left = 0, .top = props().topSafe,
                                                                      .right = std::max(builtInset_, app::windowButtonsReserve()),
                                                                      .child = evalPromptBar(std::move(eval))})));
      }
      // 15: the student's last line
      std::optional<std::string> last = m.studentsLastLine ? m.studentsLastLine() : std::nullopt;
      if (showsYouSaid(tutorOpen_, promptShowing(), last, m.ruvoSpeaking && m.ruvoSpeaking(),
                       m.newestMessageIsStudents && m.newestMessageIsStudents())) {
        placeInColumn(layers, slot, 196, "you-said", youSaidChip(app::lightPalette, *last));
      }
      // 16: prompt card
      if (promptShowing() && !tutorOpen_ && m.promptCard) placeInColumn(layers, slot, 196, "prompt-card", m.promptCard(slot));
    }
    // 17: turn-closing overlay
    if (m.turnClosing) {
      if (El closing = m.turnClosing(slot)) layers.push_back(ui::keyed("turn-closing", ui::fill(std::move(closing))));
    }

    afterBuild();
    ui::FocusProps keys;
    keys.autofocus = true;
    keys.debugLabel = "notebook";
    keys.onKey = [this](const ui::KeyEvent& e) { return onKey(e); };
    std::weak_ptr<void> alive = liveness();
    keys.child = sizeWatch({.onResize =
                                [this, alive] {
                                  if (!alive.expired()) setState();
                                },
                            .child = ui::stack(ui::StackProps{.fit = ui::StackFit::expand,
                                                              .children = std::move(layers)})});
    return ui::focusable(std::move(keys));
  }

 private:
  const NotebookViewProps& props() const { return element<NotebookViewElement>().props; }
  NotebookModel& model() const { return *props().model; }

  // ---- the page column ----

  El viewer(bool panTool, ui::Size screen) {
    NotebookModel& m = model();
    const PageGeometry& g = page_->geometry();
    const ui::Matrix& at = transform_.value();
    int n = m.pageCount();
    int current = m.pageIndex();
    double columnHeight = g.columnHeight(n);

    // Only the pages in the viewport (and the current one, for its capture) are built.
    double top = 0, bottom = columnHeight;
    if (auto a = toContent(at, {0, 0}), b = toContent(at, {0, g.viewHeight}); a && b) {
      top = std::min(a->y, b->y);
      bottom = std::max(a->y, b->y);
    }
    std::vector<int> shown;
    for (int i = 0; i < n; ++i) {
      double y = i * g.pitch;
      if (i == current || (y + g.pageHeight >= top && y <= bottom)) shown.push_back(i);
    }

    std::vector<El> column;
    bool inset = g.pageWidth < screen.width;
    if (!inset) {
      // The whiteboard on a side takes the shadows away.
      ui::CustomPaintProps shadows;
      shadows.painter = [shown, g, width = screen.width](cairo_t* cr, ui::Size) {
        for (int i : shown) paintPageShadow(cr, {0, i * g.pitch, width, g.pageHeight});
      };
      column.push_back(ui::fill(ui::customPaint(std::move(shadows))));
    }
    for (int i : shown) {
      El page = pageCanvas(i, i == current);
      if (i == current) page = ui::keyed(captureKey_, std::move(page));
      column.push_back(ui::positioned({.left = 0, .top = i * g.pitch, .width = screen.width,
                                       .height = g.pageHeight, .child = std::move(page)}));
    }
    if (m.strokes) page_->paintAhead(current, m.strokes, n, screen.width, props().pixelRatio);
    El placed = ui::stack({ui::positioned({.left = 0, .top = 0, .width = screen.width, .height = columnHeight,
                                           .child = ui::stack(std::move(column))})});
    El moved = ui::layer({.clip = ui::Clip::rect, .child = ui::transform(at, std::move(placed))});
    if (!panTool) return moved;

    // With the pan tool the viewer's own drags and pinches move the view.
    ui::GestureProps g2;
    g2.behavior = ui::HitBehavior::opaque;
    g2.onPanUpdate = [this](const ui::PanUpdate& u) {
      transform_.set(viewerPanned(transform_.value(), u.delta, viewerBounds()));
    };
    g2.onScaleStart = [this](ui::Point) { pinchStartZoom_ = zoomOf(transform_.value()); };
    g2.onScaleUpdate = [this](const ui::ScaleUpdate& u) {
      const ui::Matrix& now = transform_.value();
      ViewerBounds b = viewerBounds();
      ui::Matrix scaled = viewerScaled(now, pinchStartZoom_ * u.scale / zoomOf(now), u.focal, b);
      transform_.set(viewerPanned(scaled, u.focalDelta, b));
    };
    g2.child = std::move(moved);
    return ui::gestures(std::move(g2));
  }

  ViewerBounds viewerBounds() const {
    const PageGeometry& g = page_->geometry();
    ui::Size screen = root().viewSize();
    return {{screen.width, g.columnHeight(model().pageCount())},
            {screen.width, std::max(0.0, g.viewHeight)},
            0.1 * screen.width,
            0.15 * g.pageHeight};
  }

  El pageCanvas(int page, bool current) {
    const NotebookViewProps& p = props();
    NotebookModel& m = *p.model;
    auto paint = std::make_shared<PagePaint>();
    if (m.tutorMarks) paint->marks = m.tutorMarks(page);
    PageOverlayInputs overlay;
    overlay.recognitionDebug = m.recognitionDebug && m.recognitionDebug();
    if (overlay.recognitionDebug) {
      overlay.rows = m.recognisedRows ? m.recognisedRows(page) : nullptr;
      overlay.rowsLabel = m.recognitionModel ? m.recognitionModel(page) : std::nullopt;
    }
    // The whiteboard's drawing lies on the pages while its panel is hidden.
    if (!(m.whiteboardVisible && m.whiteboardVisible()) && m.whiteboard) {
      WhiteboardInputs board = m.whiteboard();
      if (board.commands && !board.commands->empty()) {
        OscalPainter wb;
        wb.commands = board.commands;
        wb.boardWidth = kBoardWidth;
        wb.boardHeight = 768;
        wb.images = board.images;
        wb.leftInset = pageGutter();
        // Asked while painting: the load starts on the next turn of the main loop.
        wb.onNeedImage = board.needImage;
        overlay.whiteboard = [wb](cairo_t* cr, double w, double h) { wb.paint(cr, {w, h}); };
      }
    }
    if (page == lasso_->livePage()) {
      if (auto lasso = lasso_->painter(page_->geometry().scale)) {
        overlay.lasso = [lasso = std::move(*lasso)](cairo_t* cr, double w, double h) { lasso.paint(cr, w, h); };
      }
    }
    paint->layers = page_->pageLayers(page, m.strokes(page), paint->marks, m.brush(), p.pixelRatio, overlay);
    ui::CustomPaintProps props;
    props.painter = [paint, current](cairo_t* cr, ui::Size s) {
      const PageLayers& l = *paint->layers;
      l.background.paint(cr, s.width, s.height);
      if (l.foreground) l.foreground->paint(cr, s.width, s.height);
      if (l.overlay) (*l.overlay)(cr, s.width, s.height);
      if (!current) {
        // Filled, not painted: a paint would cover the whole clip, the other pages with it.
        setSourceArgb(cr, kTint);
        cairo_rectangle(cr, 0, 0, s.width, s.height);
        cairo_fill(cr);
      }
    };
    return ui::customPaint(std::move(props));
  }

  // The whiteboard drawing's left gutter on a page: the margin line, or 48 from the edge.
  double pageGutter() const { return std::max(kMarginX * page_->geometry().scale, 48.0); }

  // Geometry for the current view size and whiteboard; a change of the page pitch scales the
  // vertical translation so the same part of the notebook stays in view. The element layer lays
  // out again on a resize before it rebuilds, so input checks this too.
  void syncGeometry() {
    ui::Size screen = root().viewSize();
    bool portrait = !(screen.width > screen.height);
    double inset = model().whiteboardInset ? model().whiteboardInset(portrait, screen.width) : 0;
    if (screen == builtFor_ && inset == builtInset_ && lastPitch_ > 0) return;
    builtFor_ = screen;
    builtInset_ = inset;
    page_->layout(screen.width, screen.height, props().topSafe, inset);
    double pitch = page_->geometry().pitch;
    double previous = std::exchange(lastPitch_, pitch);
    if (previous > 0 && std::abs(pitch - previous) > 0.01) {
      const ui::Matrix& m = transform_.value();
      transform_.set(withTy(m, tyOf(m) * pitch / previous));
    }
  }

  // Runs after the frame: the jump to the remembered page of a newly opened notebook, and the
  // hub's note of whether something lies over the canvas.
  void afterBuild() {
    std::weak_ptr<void> alive = liveness();
    async::Scheduler& s = root().scheduler();
    if (!restorePosted_ && !nav_->restoredFor(openNotebookId())) {
      restorePosted_ = true;
      s.post([this, alive] {
        if (alive.expired()) return;
        restorePosted_ = false;
        nav_->maybeRestoreScroll(openNotebookId());
      });
    }
    bool overlaid =
        (model().whiteboardVisible && model().whiteboardVisible()) || tutorOpen_ || !lasso_->selection().empty();
    if (overlaid != overlayActive_) {
      overlayActive_ = overlaid;
      s.post([this, alive, overlaid] {
        if (!alive.expired() && model().setCanvasOverlayActive) model().setCanvasOverlayActive(overlaid);
      });
    }
  }

  std::optional<std::string> openNotebookId() const {
    const CanvasHost& h = model().host;
    return h.openNotebookId ? h.openNotebookId() : std::nullopt;
  }

  // ---- ink input ----

  El drawingLayer(bool panTool) {
    // Every pointer passes the raw listener: the stylus barrel and the multi-finger taps.
    ui::ListenerProps raw;
    raw.behavior = ui::HitBehavior::translucent;
    raw.onDown = [this](const ui::PointerEvent& e) { onRawPointerDown(e); };
    raw.onMove = [this](const ui::PointerEvent& e) { onRawPointerMove(e); };
    raw.onUp = [this](const ui::PointerEvent& e) { onRawPointerUp(e, false); };
    raw.onCancel = [this](const ui::PointerEvent& e) { onRawPointerUp(e, true); };
    // With the pan tool the layer takes nothing, so drags reach the viewer.
    if (panTool) {
      raw.child = ui::ignorePointer(ui::box({}));
      return ui::pointerListener(std::move(raw));
    }
    ui::GestureProps g;
    g.behavior = ui::HitBehavior::opaque;
    g.panSlop = 0;  // the stroke starts where the pointer went down
    g.onPanStart = [this](ui::Point at) {
      syncGeometry();
      NotebookModel& m = model();
      // The lasso selects: it lays no ink down.
      lassoDrag_ = m.brush().tool == app::BrushTool::select;
      auto c = toContent(transform_.value(), at);
      if (lassoDrag_) {
        lasso_->start(c ? hit(*c) : std::nullopt);
        setState();
        return;
      }
      if (!c) return;
      page_->input().drawStart(c->x, c->y, page_->geometry(), m.pageCount(), m.brush());
      if (!page_->input().raw().empty()) hints_->clearSnapHint();
      penMoved();
      setState();
    };
    g.onPanUpdate = [this](const ui::PanUpdate& u) {
      auto c = toContent(transform_.value(), u.local);
      if (lassoDrag_) {
        lasso_->update(c ? hit(*c) : std::nullopt);
        setState();
        return;
      }
      if (!c) return;
      NotebookModel& m = model();
      page_->input().drawUpdate(c->x, c->y, page_->geometry(), m.pageCount(), m.brush());
      penMoved();
      setState();
    };
    g.onPanEnd = [this](ui::Point) {
      if (lassoDrag_) {
        lassoDrag_ = false;
        if (auto move = lasso_->end()) (void)commitDrag(std::move(*move));
        setState();
        return;
      }
      NotebookModel& m = model();
      StrokeOutcome out = page_->input().drawEnd(m.brush());
      penMoved();
      setState();
      if (auto* c = std::get_if<CommitStroke>(&out)) {
        (void)commitStroke(c->page, std::move(c->stroke));
      } else if (auto* e = std::get_if<EraseAlong>(&out)) {
        if (m.erase) m.erase(e->page, std::move(e->path));
      }
    };
    raw.child = ui::gestures(std::move(g));
    return ui::pointerListener(std::move(raw));
  }

  std::optional<PageHit> hit(ui::Point content) const {
    const PageGeometry& g = page_->geometry();
    return hitPage(content.x, content.y, g.pageHeight, g.pageGap, g.scale, model().pageCount());
  }

  // ---- raw pointers: the stylus barrel and multi-finger taps ----

  static bool isStylus(const ui::PointerEvent& e) {
    return e.kind == ui::PointerKind::pen || e.kind == ui::PointerKind::eraser;
  }
  int64_t nowMs() const { return root().scheduler().monotonicNow().count(); }

  void syncStylusBarrel(const ui::PointerEvent& e) {
    if (!isStylus(e)) return;
    barrel_.sync(e.stylusButtons, model().brush().tool, [this](app::BrushTool t) { setToolByShortcut(t); });
  }

  void onRawPointerDown(const ui::PointerEvent& e) {
    syncStylusBarrel(e);
    multiTap_.onPointerDown(e.pointer, e.kind == ui::PointerKind::touch, e.position, nowMs());
  }
  void onRawPointerMove(const ui::PointerEvent& e) {
    syncStylusBarrel(e);
    multiTap_.onPointerMove(e.pointer, e.position);
  }
  void onRawPointerUp(const ui::PointerEvent& e, bool cancelled) {
    if (isStylus(e)) {
      ui::PointerEvent released = e;
      released.stylusButtons = 0;  // lifting the pen ends the barrel's hold
      syncStylusBarrel(released);
    }
    multiTap_.onPointerUp(e.pointer, nowMs(), cancelled);
  }

  // The flash tells what happened, so it waits for the step to be applied.
  async::Task<void> undoByGesture() {
    std::shared_ptr<NotebookModel> m = props().model;
    bool possible = m->canUndo && m->canUndo();
    co_await stepThenFlash(m->undo, possible ? "Undo" : "Nothing to undo");
  }
  async::Task<void> redoByGesture() {
    std::shared_ptr<NotebookModel> m = props().model;
    bool possible = m->canRedo && m->canRedo();
    co_await stepThenFlash(m->redo, possible ? "Redo" : "Nothing to redo");
  }
  async::Task<void> stepThenFlash(const std::function<async::Task<void>()>& step, std::string flash) {
    std::weak_ptr<void> alive = liveness();
    if (step) {
      try {
        co_await step().guardedBy(alive);
      } catch (const std::exception&) {
        co_return;  // cancelled with the page, or the hub's own error already said it
      }
    }
    if (!alive.expired()) hints_->flashGesture(std::move(flash));
  }

  // ---- tools and the lasso's selection ----

  void setToolByShortcut(app::BrushTool tool) {
    NotebookModel& m = model();
    ToolShortcutHost host{m.brush, [this](app::BrushConfig b) { setBrush(b); }, [this] { clearSelection(); },
                          [this](std::string text) { hints_->flashGesture(std::move(text)); }};
    canvas::setToolByShortcut(host, tool);
  }

  void setBrush(app::BrushConfig b) {
    if (model().setBrush) model().setBrush(b);
    setState();
  }

  // A brush chosen in the toolkit: no flash, and the selection goes unless it is the lasso.
  void pickBrush(app::BrushConfig b) {
    setBrush(b);
    if (b.tool != app::BrushTool::select) clearSelection();
  }

  void clearSelection() {
    lasso_->clear();
    setState();
  }

  async::Task<void> commitDrag(MoveSelection move) {
    std::shared_ptr<NotebookModel> m = props().model;
    if (!m->moveStrokes) co_return;
    std::weak_ptr<void> alive = liveness();
    async::Task<void> moved = m->moveStrokes(move.page, move.indices, move.dx, move.dy);
    co_await std::move(moved).guardedBy(alive);
    if (alive.expired()) co_return;
    lasso_->moved(move);
    setState();
  }

  void copySelected() {
    auto copy = lasso_->copySelected();
    setState();
    if (copy && model().addStrokes) (void)model().addStrokes(copy->page, std::move(copy->copies));
  }

  void deleteSelected() {
    auto del = lasso_->deleteSelected();
    setState();
    if (del && model().removeStrokes) (void)model().removeStrokes(del->page, std::move(del->indices));
  }

  bool handleEscape() {
    NotebookModel& m = model();
    bool board = m.whiteboardVisible && m.whiteboardVisible();
    bool collapsed = m.whiteboardCollapsed && m.whiteboardCollapsed();
    if (board && !collapsed) {
      if (m.collapseWhiteboard) m.collapseWhiteboard();
      return true;
    }
    if (board) {
      if (m.hideWhiteboard) m.hideWhiteboard();
      return true;
    }
    if (tutorOpen_) {
      setState([this] { tutorOpen_ = false; });
      return true;
    }
    if (!lasso_->selection().empty()) {
      clearSelection();
      return true;
    }
    return false;
  }

  // Follows the page the authoring service writes on, once per page.
  void followAuthoring() {
    NotebookModel& m = model();
    std::optional<app::AuthoringActivity> a = m.authoringActivity ? m.authoringActivity() : std::nullopt;
    if (!a || !a->page || !a->writes()) {
      followedPage_.reset();
      return;
    }
    if (followedPage_ == a->page) return;
    followedPage_ = a->page;
    int page = *a->page;
    if (page >= 0 && page < m.pageCount() && page != m.pageIndex()) {
      syncGeometry();
      nav_->scrollToPage(page);
    }
  }

  async::Task<void> commitStroke(int page, app::CommittedStroke stroke) {
    std::shared_ptr<NotebookModel> m = props().model;
    if (!m->commit) co_return;
    // Named locals only: GCC 12 destroys temporaries of a co_await expression twice.
    std::weak_ptr<void> alive = liveness();
    async::Task<void> stored = m->commit(page, std::move(stroke));
    co_await std::move(stored).guardedBy(alive);
    if (!m->takeSnapHint) co_return;
    if (auto hint = m->takeSnapHint()) hints_->showSnapHint(*hint);
  }

  void penMoved() {
    if (model().penMoved) model().penMoved(page_->input().penPosition());
  }

  void revertSnap() {
    if (model().revertSnap) model().revertSnap();
    hints_->clearSnapHint();
  }

  // "Scratchpad, page 2 of 3".
  std::string canvasName() {
    NotebookModel& m = model();
    std::optional<std::string> name = m.notebookName ? m.notebookName() : std::nullopt;
    return (name && !name->empty() ? *name : std::string("Notebook")) + ", page " + std::to_string(m.pageIndex() + 1) +
           " of " + std::to_string(m.pageCount());
  }

  bool onKey(const ui::KeyEvent& e) {
    // A held key's auto-repeat acts once: held Ctrl+Z must not keep deleting stored rows.
    if (!e.down || e.repeat) return false;
    // The page's keys are the notebook's only while it is the top surface, not under a window.
    if (props().covered) return false;
    NotebookModel& m = model();
    if (m.typingInTextField && m.typingInTextField()) return false;
    bool ctrl = (e.modifiers & ui::kCtrl) != 0;
    bool shift = (e.modifiers & ui::kShift) != 0;
    bool shortcuts = (e.modifiers & kNoShortcutMods) == 0;
    uint32_t key = e.keyval < 128 ? static_cast<uint32_t>(std::tolower(static_cast<int>(e.keyval))) : e.keyval;
    if (key == 'z' && ctrl) {
      auto& act = shift ? m.redo : m.undo;
      if (act) (void)act();
      return true;
    }
    if (key == 'y' && ctrl) {
      if (m.redo) (void)m.redo();
      return true;
    }
    if ((key == ui::kKeyTab || key == ui::kKeyIsoLeftTab) && shortcuts) {
      setToolByShortcut(nextTool(m.brush().tool));
      return true;
    }
    if (shortcuts) {
      if (auto tool = toolForKey(key)) {
        setToolByShortcut(*tool);
        return true;
      }
    }
    if (key == kKeyPageDown || (key == kKeyDown && !ctrl)) {
      syncGeometry();
      nav_->nextPage();
      return true;
    }
    if (key == kKeyPageUp || (key == kKeyUp && !ctrl)) {
      syncGeometry();
      nav_->previousPage();
      return true;
    }
    return false;
  }

  // ---- the chrome's inputs ----

  bool promptShowing() const { return model().promptShowing && model().promptShowing(); }

  TutorSlot tutorSlot(ui::Size screen) {
    NotebookModel& m = model();
    TutorSlot t;
    t.columnOnLeft = docks(screen).ruvoOnLeft;
    t.columnWidth = ruvoColumnWidth(builtInset_, screen.width);
    tutor::CaptionInputs caption = m.caption ? m.caption() : tutor::CaptionInputs{};
    caption.whiteboardShown = m.whiteboardVisible && m.whiteboardVisible();
    caption.panelShown = tutorOpen_;
    caption.promptRevealed = promptShowing();
    t.captionOnPage = tutor::captionSlot(caption) == tutor::CaptionSlot::page;
    t.panelOpen = tutorOpen_;
    t.closePanel = [this] { setState([this] { tutorOpen_ = false; }); };
    t.onTutorWindow = props().onTutorWindow;
    return t;
  }

  // The page's caption: the subtitle bar, which shows its line for the page slot only
  // (TutorSlot::captionOnPage).
  static El subtitleSlot(El bar) { return bar; }

  // 24 in from the tutor column's side, `bottom` above the screen's bottom, at most the column wide.
  static void placeInColumn(std::vector<El>& layers, const TutorSlot& slot, double bottom, const std::string& key,
                            El child) {
    if (!child) return;
    ui::PositionedProps place{.bottom = bottom, .child = ui::box({.maxWidth = slot.columnWidth, .child = std::move(child)})};
    if (slot.columnOnLeft) {
      place.left = 24;
    } else {
      place.right = 24;
    }
    layers.push_back(ui::keyed(key, ui::positioned(std::move(place))));
  }

  std::optional<app::ScriptOnPage> openScriptValue() const {
    if (!openScript_ || !model().pageScripts) return std::nullopt;
    std::vector<app::ScriptOnPage> scripts = model().pageScripts();
    if (*openScript_ < 0 || *openScript_ >= static_cast<int>(scripts.size())) return std::nullopt;
    return scripts[static_cast<size_t>(*openScript_)];
  }

  DockLayout docks(ui::Size screen) const {
    NotebookModel& m = model();
    bool portrait = !(screen.width > screen.height);
    bool onSide = m.whiteboardOccupiesASide && m.whiteboardOccupiesASide(portrait);
    bool practice = !m.boardPractice || m.boardPractice();
    double panel = tutorOpen_ ? ruvoPanelWidth(builtInset_, screen.width) : 0;
    return DockLayout::resolve(tutorOpen_, onSide, practice, screen.width, panel);
  }

  TitleStripInputs titleStripInputs(ui::Size screen) {
    NotebookModel& m = model();
    TitleStripInputs in;
    if (m.openNotebookMenu)
      in.onOpenMenu = [this, screen](ui::Rect anchor) {
        model().openNotebookMenu(root().overlays(), anchor, screen, props().onDesk);
      };
    in.notebookName = m.notebookName ? m.notebookName() : std::nullopt;
    in.status = m.syncStatus ? m.syncStatus() : app::SyncStatus::localOnly;
    in.saving = m.saving && m.saving();
    in.unsavedStrokes = m.unsavedStrokes ? m.unsavedStrokes() : 0;
    if (m.authoring) in.trailing = authoringIndicator(m.authoring());
    return in;
  }

  SideRailInputs railInputs() {
    NotebookModel& m = model();
    SideRailInputs in;
    in.pageCount = m.pageCount();
    in.currentPage = m.pageIndex();
    in.onScrollToPage = [this](int page) {
      syncGeometry();
      nav_->scrollToPage(page);
    };
    in.onAddPage = m.addPage;
    in.onDuplicatePage = m.duplicatePage;
    in.onDeletePage = [this](int page) { (void)confirmDeletePage(page); };
    in.onReorderPage = m.reorderPage;
    in.flags = m.currentPageFlags ? m.currentPageFlags() : std::vector<app::PageFlag>{};
    in.onAddFlag = [this] { (void)addFlag(); };
    in.onOpenFlag = [this](int index) { openFlag(index); };
    in.onRemoveFlag = m.removePageFlag;
    in.scriptTitles = m.scriptTitles ? m.scriptTitles() : std::vector<std::string>{};
    in.onOpenScript = [this](int index) { setState([this, index] { openScript_ = index; }); };
    in.sessions = m.taughtSessions ? m.taughtSessions() : std::vector<TaughtSession>{};
    in.onOpenSession = m.openSession;
    in.onContinueSession = m.continueSession;
    in.onDeleteSession = [this, page = in.currentPage, sessions = in.sessions](int index) {
      if (index < 0 || index >= static_cast<int>(sessions.size())) return;
      const TaughtSession& t = sessions[static_cast<size_t>(index)];
      (void)confirmDeleteSession({{"page", page}, {"index", index}, {"startedAt", t.startedAtIso}, {"title", t.title}});
    };
    return in;
  }

  ToolkitInputs toolkitInputs(ui::Size screen) {
    NotebookModel& m = model();
    const NotebookViewProps& p = props();
    ToolkitInputs in;
    in.brush = m.brush();
    in.canUndo = m.canUndo && m.canUndo();
    in.canRedo = m.canRedo && m.canRedo();
    in.ruvoConnected = m.ruvoConnected && m.ruvoConnected();
    in.touchDrawing = page_->touchDraws();
    in.screenWidth = screen.width;
    in.onBrushChanged = [this](app::BrushConfig b) { pickBrush(b); };
    if (m.undo) in.onUndo = [undo = m.undo] { (void)undo(); };
    if (m.redo) in.onRedo = [redo = m.redo] { (void)redo(); };
    in.onToggleTouch = [this] { setState([this] { page_->setTouchDraws(!page_->touchDraws()); }); };
    in.onTutor = [this] { setState([this] { tutorOpen_ = !tutorOpen_; }); };
    in.onScan = [this, scan = p.onScan] {
      if (scan) scan(root());
    };
    in.onDesk = p.onDesk;
    in.onPreferences = p.onPreferences;
    in.onCycleTool = [this] { setToolByShortcut(nextTool(model().brush().tool)); };
    in.onToggleZoom = [this] { toggleZoomWindow(); };
    in.zoomOpen = zoomOpen_;
    return in;
  }

  // ---- operations lent to the chrome ----

  void bindControls() {
    NotebookControls& c = *props().controls;
    c.scrollToPage = [this](int page) {
      syncGeometry();
      nav_->scrollToPage(page);
    };
    c.flashGesture = [this](std::string text) { hints_->flashGesture(std::move(text)); };
    c.showSnapHint = [this](SnapHintAt hint) { hints_->showSnapHint(hint); };
    c.confirmDeletePage = [this](int page) { return confirmDeletePage(page); };
    c.confirmDeleteSession = [this](nlohmann::json session) { return confirmDeleteSession(std::move(session)); };
    c.openFlag = [this](int index) { openFlag(index); };
    c.addFlag = [this] { return addFlag(); };
    c.capturePageImage = [this] { return capturePageImage(); };
    c.tutorOpen = [this] { return tutorOpen_; };
    c.setTutorOpen = [this](bool open) { setState([this, open] { tutorOpen_ = open; }); };
    c.transform = [this] { return transform_.value(); };
    c.setTransform = [this](const ui::Matrix& m) { transform_.set(m); };
    c.selection = [this] { return lasso_->selection(); };
    c.copySelected = [this] { copySelected(); };
    c.deleteSelected = [this] { deleteSelected(); };
    c.clearSelection = [this] { clearSelection(); };
    c.handleEscape = [this] { return handleEscape(); };
    c.toggleZoomWindow = [this] { toggleZoomWindow(); };
    c.zoomOpen = [this] { return zoomOpen_; };
    c.zoomSlice = [this] { return zoomSlice_; };
    c.zoomPage = [this] { return zoomPage_; };
    c.zoomTurnPage = [this] { return zoomTurnPage(); };
    c.openScript = [this] { return openScript_; };
  }

  // ---- zoom writing ----

  void toggleZoomWindow() {
    setState([this] {
      zoomOpen_ = !zoomOpen_;
      if (!zoomOpen_) return;
      // The page in view is the one the window writes to.
      zoomPage_ = std::clamp(model().pageIndex(), 0, std::max(0, model().pageCount() - 1));
      zoomSlice_ = openingSlice(model().strokes(zoomPage_));
    });
    revealZoomSlice();
  }

  ZoomMapping zoomMapping() const {
    const PageGeometry& g = page_->geometry();
    return {zoomPage_, g.pageHeight, g.pageGap, g.scale, g.viewTop, transform_.value()};
  }

  std::optional<El> buildZoomLocator(ui::Size screen) {
    ui::Size panel = zoomPanel(screen);
    zoomTop_ = screen.height - kZoomWindowHeight;
    const PageGeometry& g = page_->geometry();
    if (g.pageHeight == 0) return std::nullopt;
    ZoomMapping map = zoomMapping();
    ui::Rect r = zoomSlice_.rectFor(panel);
    ui::Point a = map.toView({r.x, r.y}), b = map.toView({r.right(), r.bottom()});
    if (b.x - a.x <= 0 || b.y - a.y <= 0 || b.y < 0 || a.y > screen.height) return std::nullopt;
    double k = map.pixelsPerUnit();
    ZoomLocatorInputs in;
    in.box = {a.x, a.y, b.x - a.x, b.y - a.y};
    in.dragging = locatorDrag_.active();
    in.onTap = [this, panel](ui::Point at) {
      auto q = zoomMapping().toPage(at);
      if (!q) return;
      setState([this, q, panel] { zoomSlice_ = zoomSlice_.focusedOn(*q, panel); });
      revealZoomSlice();
    };
    in.onDragStart = [this] { locatorDrag_.start(zoomSlice_); };
    in.onDragUpdate = [this, k, panel](ui::Point movement) {
      if (auto moved = locatorDrag_.update(movement, k, panel)) setState([this, moved] { zoomSlice_ = *moved; });
    };
    in.onDragEnd = [this] {
      locatorDrag_.end();
      revealZoomSlice();
    };
    return zoomLocator(std::move(in));
  }

  ZoomWindow zoomWindowConfig() {
    NotebookModel& m = model();
    ZoomWindow w;
    w.strokes = m.strokes(zoomPage_);
    w.brush = m.brush();
    w.shader = page_->inkProgram();
    w.slice = zoomSlice_;
    std::weak_ptr<void> alive = liveness();
    w.onSliceChanged = [this, alive](ZoomSlice s) {
      if (alive.expired()) return;
      setState([this, s] { zoomSlice_ = s; });
      revealZoomSlice();
    };
    w.onStroke = [this](app::CommittedStroke s) { (void)zoomStroke(std::move(s)); };
    w.onErase = [this](std::vector<app::SP> path) {
      if (model().erase) model().erase(zoomPage_, std::move(path));
    };
    w.onPenDown = [this] { revealZoomSlice(); };
    w.onTurnPage = [this] { (void)zoomTurnPage(); };
    w.onClose = [this] { setState([this] { zoomOpen_ = false; }); };
    return w;
  }

  // No snap hint afterwards: the window's points are already in page units.
  async::Task<void> zoomStroke(app::CommittedStroke stroke) {
    std::shared_ptr<NotebookModel> m = props().model;
    if (!m->commit) co_return;
    std::weak_ptr<void> alive = liveness();
    async::Task<void> stored = m->commit(zoomPage_, std::move(stroke));
    co_await std::move(stored).guardedBy(alive);
  }

  async::Task<void> zoomTurnPage() {
    std::shared_ptr<NotebookModel> m = props().model;
    std::weak_ptr<void> alive = liveness();
    int next = zoomPage_ + 1;
    if (next >= m->pageCount()) {
      if (!m->appendPage) co_return;
      async::Task<void> added = m->appendPage();
      co_await std::move(added).guardedBy(alive);
      if (alive.expired() || m->pageCount() <= next) co_return;
    }
    setState([this, next] {
      zoomPage_ = next;
      zoomSlice_ = ZoomSlice{};
    });
    syncGeometry();
    nav_->scrollToPage(next);
    revealZoomSlice();
    hints_->flashGesture("Next page");
  }

  void revealZoomSlice() {
    const PageGeometry& g = page_->geometry();
    if (!zoomOpen_ || g.pageHeight == 0 || !(g.scale > 0) || locatorDrag_.active()) return;
    std::weak_ptr<void> alive = liveness();
    root().scheduler().post([this, alive] {
      if (alive.expired() || !zoomOpen_ || !(zoomTop_ > 0)) return;
      double shift = zoomRevealShift(zoomMapping(), zoomSlice_, zoomTop_);
      if (shift == 0) return;
      const ui::Matrix& m = transform_.value();
      transform_.set(withTy(m, tyOf(m) - shift));
    });
  }

  std::optional<std::vector<uint8_t>> captureCanvas(const app::PageContextInputs& in) {
    syncGeometry();
    std::vector<InkBox> diagrams;
    diagrams.reserve(in.diagrams.size());
    for (const app::ContextBox& d : in.diagrams) diagrams.push_back({d.x, d.y, d.w, d.h});
    return buildContextPayload([this] { return capturePageImage(); }, diagrams, in.model, in.strokes, in.pageIdx,
                               in.recognised, page_->geometry().scale);
  }

  async::Task<void> confirmDeletePage(int page) {
    std::shared_ptr<NotebookModel> m = props().model;
    std::weak_ptr<void> alive = liveness();
    async::Task<std::optional<bool>> asked = askToConfirm(root().overlays(), deletePageConfirmation(page));
    std::optional<bool> yes = co_await std::move(asked).guardedBy(alive);
    if (yes.value_or(false) && m->deletePage) m->deletePage(page);
  }

  async::Task<void> confirmDeleteSession(nlohmann::json session) {
    std::shared_ptr<NotebookModel> m = props().model;
    std::string title;
    if (session.is_object() && session.contains("title") && session["title"].is_string()) {
      title = session["title"].get<std::string>();
    }
    std::weak_ptr<void> alive = liveness();
    async::Task<std::optional<bool>> asked = askToConfirm(root().overlays(), deleteSessionConfirmation(title));
    std::optional<bool> yes = co_await std::move(asked).guardedBy(alive);
    if (yes.value_or(false) && m->deleteStoredSession) m->deleteStoredSession(session);
  }

  void openFlag(int index) {
    NotebookModel& m = model();
    std::vector<app::PageFlag> flags = m.currentPageFlags ? m.currentPageFlags() : std::vector<app::PageFlag>{};
    FlagFollow f = followFlag(flags, index, m.pageCount());
    switch (f.action) {
      case FlagFollow::Action::openAddress: {
        app::ChannelResult r =
            app::MethodChannels::instance().invoke("plumo/url_launcher", "launch", {{"url", f.address}});
        if (auto* err = std::get_if<app::ChannelError>(&r)) app::Log::w("Canvas", "a link flag did not open", err->message);
        break;
      }
      case FlagFollow::Action::openTutor:
        setState([this] { tutorOpen_ = true; });
        break;
      case FlagFollow::Action::scrollToPage:
        syncGeometry();
        nav_->scrollToPage(f.page);
        break;
      case FlagFollow::Action::bookNotice:
        root().overlays().showSnackBar(kBookFlagNotice, async::Millis(4000));
        break;
      case FlagFollow::Action::nothing:
        break;
    }
  }

  async::Task<void> addFlag() {
    std::shared_ptr<NotebookModel> m = props().model;
    std::weak_ptr<void> alive = liveness();
    async::Task<std::optional<app::PageFlag>> asked = showAddFlagDialog(root().overlays());
    std::optional<app::PageFlag> flag = co_await std::move(asked).guardedBy(alive);
    if (flag && m->addPageFlag) m->addPageFlag(std::move(*flag));
  }

  std::unique_ptr<ui::ImageSurface> capturePageImage() {
    if (!mounted()) return nullptr;
    ui::Node* page = ui::findByKey(&context().node(), captureKey_);
    if (page == nullptr || page->size.width < 1 || page->size.height < 1) return nullptr;
    auto image = std::make_unique<ui::ImageSurface>(static_cast<int>(std::ceil(page->size.width)),
                                                    static_cast<int>(std::ceil(page->size.height)));
    ui::CairoContext cr(image->get());
    page->paint(cr.get());
    return image;
  }

  // Declared before the navigator, which listens to it.
  ViewTransform transform_;
  std::unique_ptr<CanvasPageState> page_;
  std::unique_ptr<TransientHints> hints_;
  std::unique_ptr<PageNavigator> nav_;
  int transformListener_ = 0;
  std::function<void()> unlisten_;
  std::string captureKey_ = newCaptureKey();
  double lastPitch_ = 0;
  double builtInset_ = 0;
  ui::Size builtFor_{};
  double pinchStartZoom_ = 1;
  bool lassoDrag_ = false;  // this drag draws the lasso or moves the selection
  std::unique_ptr<LassoSelection> lasso_;
  MultiFingerTap multiTap_;
  StylusBarrel barrel_;
  std::optional<int> followedPage_;
  std::optional<int> openScript_;  // index among the current page's scripts with a rectangle
  bool tutorOpen_ = false;
  bool overlayActive_ = false;
  bool restorePosted_ = false;
  bool zoomOpen_ = false;
  ZoomSlice zoomSlice_{};
  int zoomPage_ = 0;
  double zoomTop_ = 0;
  ZoomLocatorDrag locatorDrag_;
};

}  // namespace

El notebookView(NotebookViewProps p) { return std::make_shared<NotebookViewElement>(std::move(p)); }

}  // namespace plumo::canvas
