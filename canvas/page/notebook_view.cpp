/*
 * Sets up the notebook screen's long-lived parts, rebuilds its stack of layers whenever something
 * changes, and turns drags on the page into ink, erasing or lasso moves. The transform is the
 * shared centre: the navigator and the viewer's gestures change it, the viewer draws the pages
 * through it, and the drawing layer inverts it to turn pointer positions into content points. A
 * change to it triggers a rebuild, which also picks the pages worth building. Page geometry is
 * cached, so syncGeometry has to run before code that measures or scrolls. Callbacks that may fire
 * late carry a weak liveness pointer and do nothing once the view is gone.
 */
#include "canvas/page/notebook_view.h"

#include "canvas/page/notebook_view_state.h"

namespace plumo::canvas {

namespace notebook_view {

// The order matters: the page state exists before the navigator whose callbacks read it, and the
// model's listener is attached only after the navigator and page state are in place, because it
// uses both.
void NotebookViewState::initState() {
  const NotebookViewProps& p = props();
  std::weak_ptr<void> alive = liveness();
  auto rebuild = [this, alive] {
    if (!alive.expired()) setState();
  };
  page_ = std::make_unique<CanvasPageState>(p.process, p.clock, p.loader);
  hints_ = std::make_unique<TransientHints>(root().scheduler(), rebuild);
  PageNavigationHost nav;
  // The navigator gets callbacks instead of values, so it sees the geometry, page count and
  // current page as they are when it scrolls.
  nav.geometry = [this]() -> const PageGeometry& { return page_->geometry(); };
  nav.pageCount = [this] { return model().pageCount(); };
  nav.pageIndex = [this] { return model().pageIndex(); };
  nav.loadPage = [this](int page) {
    if (model().loadPage) model().loadPage(page);
  };
  nav_ = std::make_unique<PageNavigator>(transform_, std::move(nav), root().scheduler());
  nav_->followCurrentPage(openNotebookId());  // the page current when the screen starts
  // Every scroll or zoom rebuilds the view; without this, pages coming into the viewport would not
  // be built.
  transformListener_ = transform_.addListener(rebuild);
  lasso_ = std::make_unique<LassoSelection>([this](int page) -> const app::StrokeList& {
    return model().strokes(page);
  });
  multiTap_.onTap = [this, alive](int fingers) {
    // Two fingers undo; any other count the detector reports redoes.
    if (!alive.expired()) (void)(fingers == 2 ? undoByGesture() : redoByGesture());
  };
  multiTap_.onSecondFinger = [] {};
  // Works on a copy of the model's host, so the three callbacks set below do not change the
  // model's own. openNotebookId still reads the model's.
  CanvasHost host = p.model->host;
  host.rebuild = rebuild;
  host.escape = [this, alive] { return !alive.expired() && handleEscape(); };
  host.capture = [this, alive](const app::PageContextInputs& in) -> std::optional<std::vector<uint8_t>> {
    if (alive.expired()) return std::nullopt;
    return captureCanvas(in);
  };
  page_->start(std::move(host));
  if (p.model->listen) {
    // On a model change the geometry is refreshed before the navigator follows the current page,
    // and the rebuild comes last so that it shows the result of both.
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

// The model's listener is detached first, because it calls into nav_, which is destroyed a few
// steps later.
void NotebookViewState::dispose() {
  if (unlisten_) unlisten_();
  *props().controls = NotebookControls{};
  hints_->stop();
  nav_.reset();
  transform_.removeListener(transformListener_);
  page_->stop();
}

El NotebookViewState::build(ui::BuildContext&) {
  NotebookModel& m = model();
  // Open failures win over the progress and blank-page checks below. Both early returns leave
  // before the key handler is attached and before afterBuild, so those screens neither react to
  // the notebook's keys nor post a scroll restore.
  if (auto failed = m.openFailures ? m.openFailures() : std::vector<app::NotebookOpenFailure>{}; !failed.empty()) {
    std::function<void(ui::Rect)> others;
    if (m.openNotebookMenu)
      others = [this](ui::Rect at) { model().openNotebookMenu(root().overlays(), at, root().viewSize(), props().onDesk); };
    return notebookUnavailable({std::move(failed), std::move(others)});
  }
  if (page_->showsProgress() || m.pageCount() < 1) return paperBox();
  // Has to come before the geometry is read: after a resize or a change of the whiteboard's inset
  // the cached numbers are out of date.
  syncGeometry();
  const PageGeometry& g = page_->geometry();
  ui::Size screen = root().viewSize();
  bool panTool = m.brush().tool == app::BrushTool::pan;

  std::vector<El> layers;
  layers.push_back(ui::fill(paperBox()));
  // The viewer and the drawing layer above it share the page viewport's coordinates.
  std::vector<El> view;
  view.push_back(ui::fill(viewer(panTool, screen)));
  // The layer is only as wide as the page, so the strip a side whiteboard takes up does not accept
  // ink.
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
  // The view height is clamped because a very short window could otherwise give a negative one.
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
  // A selection swaps the title strip and side rails for the selection bar.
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
    // The right edge clears whichever is wider, the whiteboard's inset or the window buttons: an
    // inset of 300 with a reserve of 120 gives 300.
    layers.push_back(ui::positioned({.left = 0, .top = props().topSafe, .right = std::max(builtInset_, buttons),
                                     .child = canvasTitleStrip(titleStripInputs(screen))}));
  }
  if (selecting) {
    // The buttons' reserve is taken on both sides, which keeps the bar's space centred on the
    // screen.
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
    // Closing only resets the stored script; the rebuild that follows leaves the pane out.
    pane.onClose = [this] { setState([this] { openScript_.reset(); }); };
    if (m.runnableScript) pane.runnable = m.runnableScript;
    layers.push_back(ui::keyed("experiment-pane", ui::fill(experimentPane(std::move(pane)))));
  }
  // 10: window drag area
  layers.push_back(ui::fill(windowDragArea(
      [] { (void)app::MethodChannels::instance().invoke(app::kWindowManagerChannel, "startDragging"); })));
  // 11: tutor panel
  if (tutorOpen_ && m.tutorPanel) {
    // The model may return a null element, which must not be put in the stack.
    if (El panel = m.tutorPanel(slot)) layers.push_back(ui::keyed("tutor-panel", ui::fill(std::move(panel))));
  }
  // 12: zoom window
  if (zoomOpen_ && !covered) {
    layers.push_back(ui::keyed("zoom-window", ui::positioned({.left = 0, .right = 0, .bottom = 0,
                                                              .child = zoomWindow({zoomWindowConfig(), props().process})})));
  }
  // 13: the toolkit in its dock
  if (!covered) {
    // The explicit this-> is needed because the new local already hides the method of the same
    // name in its own initialiser.
    DockLayout docks = this->docks(screen);
    double lift = toolkitLift(docks.toolkitRaised, model().ruvoPanelHeight ? model().ruvoPanelHeight() : 0);
    // The shorter side decides what counts as a small screen, so turning the device does not
    // change the answer: 800 by 1200 and 1200 by 800 both give 800.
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
    // The chip dereferences the last line without a check of its own, so showsYouSaid may answer
    // true only when there is one.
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
  // A resize only asks for a rebuild; syncGeometry in that build then notices the new size and
  // lays the pages out again.
  keys.child = sizeWatch({.onResize =
                              [this, alive] {
                                if (!alive.expired()) setState();
                              },
                          .child = ui::stack(ui::StackProps{.fit = ui::StackFit::expand,
                                                            .children = std::move(layers)})});
  return ui::focusable(std::move(keys));
}

const NotebookViewProps& NotebookViewState::props() const { return element<NotebookViewElement>().props; }

// The reference is valid only while the element holds this model. Coroutines therefore copy the
// shared pointer before they wait.
NotebookModel& NotebookViewState::model() const { return *props().model; }

// Lays the pages out in one tall column in content coordinates, page i starting at i * pitch, and
// moves the column as a whole with the transform. The drag and pinch handlers are added only for
// the pan tool.
El NotebookViewState::viewer(bool panTool, ui::Size screen) {
  NotebookModel& m = model();
  const PageGeometry& g = page_->geometry();
  const ui::Matrix& at = transform_.value();
  int n = m.pageCount();
  int current = m.pageIndex();
  double columnHeight = g.columnHeight(n);

  // Only the pages in the viewport (and the current one, for its capture) are built.
  double top = 0, bottom = columnHeight;
  // Maps the viewport's top and bottom edges back into the column. If the transform cannot be
  // inverted, the whole column's range stays in force and every page is built.
  if (auto a = toContent(at, {0, 0}), b = toContent(at, {0, g.viewHeight}); a && b) {
    top = std::min(a->y, b->y);
    bottom = std::max(a->y, b->y);
  }
  std::vector<int> shown;
  for (int i = 0; i < n; ++i) {
    double y = i * g.pitch;
    // With a pitch of 1000, pages 980 high and a visible range of 1500 to 2300, page 0 ends at 980
    // and is skipped, pages 1 and 2 overlap the range, and page 3 starts too low at 3000.
    if (i == current || (y + g.pageHeight >= top && y <= bottom)) shown.push_back(i);
  }

  std::vector<El> column;
  bool inset = g.pageWidth < screen.width;
  if (!inset) {
    // The whiteboard on a side takes the shadows away.
    ui::CustomPaintProps shadows;
    // The page list and geometry are captured by value because painting happens after this method
    // has returned, when the locals are gone.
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
    // Setting the transform notifies its listener, so no separate setState is needed here.
    transform_.set(viewerPanned(transform_.value(), u.delta, viewerBounds()));
  };
  g2.onScaleStart = [this](ui::Point) { pinchStartZoom_ = zoomOf(transform_.value()); };
  g2.onScaleUpdate = [this](const ui::ScaleUpdate& u) {
    const ui::Matrix& now = transform_.value();
    ViewerBounds b = viewerBounds();
    // The gesture's scale counts from the start of the pinch, but the transform already contains
    // the earlier updates, so the present zoom is divided out. Starting at 1.5 with a scale of 2
    // the target is 3; if the zoom is now 2.4, this step multiplies by 1.25.
    ui::Matrix scaled = viewerScaled(now, pinchStartZoom_ * u.scale / zoomOf(now), u.focal, b);
    // The pan follows the scaling, so the content also moves along with the fingers' midpoint.
    transform_.set(viewerPanned(scaled, u.focalDelta, b));
  };
  g2.child = std::move(moved);
  return ui::gestures(std::move(g2));
}

ViewerBounds NotebookViewState::viewerBounds() const {
  const PageGeometry& g = page_->geometry();
  ui::Size screen = root().viewSize();
  return {{screen.width, g.columnHeight(model().pageCount())},
          {screen.width, std::max(0.0, g.viewHeight)},
          0.1 * screen.width,
          0.15 * g.pageHeight};
}

El NotebookViewState::pageCanvas(int page, bool current) {
  const NotebookViewProps& p = props();
  NotebookModel& m = *p.model;
  // The marks and layers live in a shared object that the painter keeps, since painting runs after
  // this method returns. The marks must be filled in before pageLayers is called with them.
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
  // Only the page the lasso is live on gets its outline, drawn at the page's scale.
  if (page == lasso_->livePage()) {
    if (auto lasso = lasso_->painter(page_->geometry().scale)) {
      overlay.lasso = [lasso = std::move(*lasso)](cairo_t* cr, double w, double h) { lasso.paint(cr, w, h); };
    }
  }
  paint->layers = page_->pageLayers(page, m.strokes(page), paint->marks, m.brush(), p.pixelRatio, overlay);
  ui::CustomPaintProps props;
  // Paints the background, then the ink, then the overlay. The tint for pages other than the
  // current one goes on last, so it covers all three.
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

// The margin shrinks with the page but never below 48: one that scales to 30 still gives 48.
double NotebookViewState::pageGutter() const { return std::max(kMarginX * page_->geometry().scale, 48.0); }

// Lays the page out again only when the screen size or whiteboard inset has changed, or when no
// layout has been made yet, so calling it before every measurement is cheap. A square screen
// counts as portrait.
void NotebookViewState::syncGeometry() {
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
    // Scaling the vertical offset with the pitch keeps the same place in view. At offset -2000
    // with pitch 1000 the top of page 2 is at the edge; when the pitch becomes 800 the offset
    // becomes -1600, again page 2. The first layout has no earlier pitch and skips this.
    transform_.set(withTy(m, tyOf(m) * pitch / previous));
  }
}

// Scrolling and telling the model are posted to the scheduler, because either could ask for a
// rebuild while this one is still running.
void NotebookViewState::afterBuild() {
  std::weak_ptr<void> alive = liveness();
  async::Scheduler& s = root().scheduler();
  // The flag keeps a run of quick rebuilds from queuing several restores. It is cleared before the
  // attempt, so a later build can try again if the notebook is still not restored.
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
  // The model hears only about changes. Each posted call carries its own value, so it reports the
  // state that caused it.
  if (overlaid != overlayActive_) {
    overlayActive_ = overlaid;
    s.post([this, alive, overlaid] {
      if (!alive.expired() && model().setCanvasOverlayActive) model().setCanvasOverlayActive(overlaid);
    });
  }
}

std::optional<std::string> NotebookViewState::openNotebookId() const {
  const CanvasHost& h = model().host;
  return h.openNotebookId ? h.openNotebookId() : std::nullopt;
}

El NotebookViewState::drawingLayer(bool panTool) {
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
  // The geometry is refreshed first, so the stroke's opening point is mapped with the current
  // layout.
  g.onPanStart = [this](ui::Point at) {
    syncGeometry();
    NotebookModel& m = model();
    // The lasso selects: it lays no ink down.
    lassoDrag_ = m.brush().tool == app::BrushTool::select;
    auto c = toContent(transform_.value(), at);
    if (lassoDrag_) {
      // The lasso is told about points off the pages too, as an empty hit, whereas ink ignores
      // points that cannot be mapped.
      lasso_->start(c ? hit(*c) : std::nullopt);
      setState();
      return;
    }
    if (!c) return;
    page_->input().drawStart(c->x, c->y, page_->geometry(), m.pageCount(), m.brush());
    // The old snap hint goes only when this press has really begun ink.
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
    // A point that cannot be mapped is skipped without ending the stroke; the next good point
    // carries on.
    if (!c) return;
    NotebookModel& m = model();
    page_->input().drawUpdate(c->x, c->y, page_->geometry(), m.pageCount(), m.brush());
    penMoved();
    setState();
  };
  g.onPanEnd = [this](ui::Point) {
    if (lassoDrag_) {
      lassoDrag_ = false;
      // Only a drag that moved the selection yields a move to store. It is committed in the
      // background, and the view is rebuilt without waiting.
      if (auto move = lasso_->end()) (void)commitDrag(std::move(*move));
      setState();
      return;
    }
    NotebookModel& m = model();
    // The input decides what the drag amounted to: a finished stroke is stored, an eraser path is
    // passed to the model, and any other outcome changes nothing on the page.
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

}  // namespace notebook_view

using notebook_view::NotebookViewElement;
using ui::El;

El notebookView(NotebookViewProps p) { return std::make_shared<NotebookViewElement>(std::move(p)); }

}  // namespace plumo::canvas
