// The notebook view: the chrome's inputs, the operations lent to it, and zoom writing.
#include "canvas/page/notebook_view_state.h"

namespace plumo::canvas::notebook_view {

// Completes the model's caption inputs with what the view knows (board, panel and prompt) and only
// then asks where the caption belongs; asked earlier, the answer would miss an open panel. The
// column's side comes from docks() for the same screen size.
TutorSlot NotebookViewState::tutorSlot(ui::Size screen) {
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

El NotebookViewState::subtitleSlot(El bar) { return bar; }

// Adds nothing for an empty child. Otherwise the child is capped at the column's width and set 24
// from the edge the column is on, with the other side left unset.
void NotebookViewState::placeInColumn(std::vector<El>& layers, const TutorSlot& slot, double bottom, const std::string& key,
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

// The index was stored when the script was opened and the list is fetched anew, so it may no
// longer fit: index 2 in a list now two long gives nothing.
std::optional<app::ScriptOnPage> NotebookViewState::openScriptValue() const {
  if (!openScript_ || !model().pageScripts) return std::nullopt;
  std::vector<app::ScriptOnPage> scripts = model().pageScripts();
  if (*openScript_ < 0 || *openScript_ >= static_cast<int>(scripts.size())) return std::nullopt;
  return scripts[static_cast<size_t>(*openScript_)];
}

DockLayout NotebookViewState::docks(ui::Size screen) const {
  NotebookModel& m = model();
  // A square screen counts as portrait: 800 by 800 is not wider than high.
  bool portrait = !(screen.width > screen.height);
  bool onSide = m.whiteboardOccupiesASide && m.whiteboardOccupiesASide(portrait);
  // A model without this function is treated as being in practice mode.
  bool practice = !m.boardPractice || m.boardPractice();
  // A closed panel takes no width in the layout, whatever size it would have when open.
  double panel = tutorOpen_ ? ruvoPanelWidth(builtInset_, screen.width) : 0;
  return DockLayout::resolve(tutorOpen_, onSide, practice, screen.width, panel);
}

// Model functions may be unset, and each one used here has a fallback: no menu handler, no name,
// local-only status, not saving, no unsaved strokes, no indicator.
TitleStripInputs NotebookViewState::titleStripInputs(ui::Size screen) {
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

SideRailInputs NotebookViewState::railInputs() {
  NotebookModel& m = model();
  SideRailInputs in;
  in.pageCount = m.pageCount();
  in.currentPage = m.pageIndex();
  in.onScrollToPage = [this](int page) {
    // syncGeometry() comes before scrollToPage() here and at the other places below that scroll;
    // keep that order.
    syncGeometry();
    nav_->scrollToPage(page);
  };
  in.onAddPage = m.addPage;
  in.onDuplicatePage = m.duplicatePage;
  // Only opens the question; the page is deleted once confirmDeletePage() has a yes.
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
  // Keeps the page and the sessions as the rail showed them, so the index means the row that was
  // pressed even if the hub's list has changed. The start time sent along is what the hub's side
  // matches on.
  in.onDeleteSession = [this, page = in.currentPage, sessions = in.sessions](int index) {
    if (index < 0 || index >= static_cast<int>(sessions.size())) return;
    const TaughtSession& t = sessions[static_cast<size_t>(index)];
    (void)confirmDeleteSession({{"page", page}, {"index", index}, {"startedAt", t.startedAtIso}, {"title", t.title}});
  };
  return in;
}

ToolkitInputs NotebookViewState::toolkitInputs(ui::Size screen) {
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
  // Left unset when the model cannot undo. The closure owns a copy of the function and drops the
  // task it returns.
  if (m.undo) in.onUndo = [undo = m.undo] { (void)undo(); };
  if (m.redo) in.onRedo = [redo = m.redo] { (void)redo(); };
  in.onToggleTouch = [this] { setState([this] { page_->setTouchDraws(!page_->touchDraws()); }); };
  in.onTutor = [this] { setState([this] { tutorOpen_ = !tutorOpen_; }); };
  in.onScan = [this, scan = p.onScan] {
    if (scan) scan(root());
  };
  in.onDesk = p.onDesk;
  in.onPreferences = p.onPreferences;
  // Reads the brush when pressed, not the copy taken above, so repeated presses go on from the
  // tool then in use.
  in.onCycleTool = [this] { setToolByShortcut(nextTool(model().brush().tool)); };
  in.onToggleZoom = [this] { toggleZoomWindow(); };
  in.zoomOpen = zoomOpen_;
  return in;
}

// Hands the caller closures over this view, which hold a plain `this` and can be called only while
// the view exists. The controls must not be null. Getters read the state at the time of the call,
// and setTutorOpen rebuilds through setState while setTransform writes to the transform directly.
void NotebookViewState::bindControls() {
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

void NotebookViewState::toggleZoomWindow() {
  setState([this] {
    zoomOpen_ = !zoomOpen_;
    // Closing leaves the page and slice as they are; opening again replaces both.
    if (!zoomOpen_) return;
    // The page in view is the one the window writes to.
    zoomPage_ = std::clamp(model().pageIndex(), 0, std::max(0, model().pageCount() - 1));
    zoomSlice_ = openingSlice(model().strokes(zoomPage_));
  });
  // Returns at once if the window was just closed.
  revealZoomSlice();
}

// Made anew for each use, because the transform and the zoom page change between calls.
ZoomMapping NotebookViewState::zoomMapping() const {
  const PageGeometry& g = page_->geometry();
  return {zoomPage_, g.pageHeight, g.pageGap, g.scale, g.viewTop, transform_.value()};
}

std::optional<El> NotebookViewState::buildZoomLocator(ui::Size screen) {
  ui::Size panel = zoomPanel(screen);
  // Set before the early returns, since revealZoomSlice() needs the window's top even when no
  // locator is drawn.
  zoomTop_ = screen.height - kZoomWindowHeight;
  const PageGeometry& g = page_->geometry();
  if (g.pageHeight == 0) return std::nullopt;
  ZoomMapping map = zoomMapping();
  ui::Rect r = zoomSlice_.rectFor(panel);
  ui::Point a = map.toView({r.x, r.y}), b = map.toView({r.right(), r.bottom()});
  // No locator for an empty box or one wholly outside the view. One from -60 to 40 still shows in
  // part and is kept.
  if (b.x - a.x <= 0 || b.y - a.y <= 0 || b.y < 0 || a.y > screen.height) return std::nullopt;
  double k = map.pixelsPerUnit();
  ZoomLocatorInputs in;
  in.box = {a.x, a.y, b.x - a.x, b.y - a.y};
  in.dragging = locatorDrag_.active();
  in.onTap = [this, panel](ui::Point at) {
    // Maps the tap with the transform of that moment, not the one this locator was built with. A
    // point that maps to no page is ignored.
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
    // The drag has to end first, because revealZoomSlice() does nothing while one is active.
    locatorDrag_.end();
    revealZoomSlice();
  };
  return zoomLocator(std::move(in));
}

ZoomWindow NotebookViewState::zoomWindowConfig() {
  NotebookModel& m = model();
  ZoomWindow w;
  w.strokes = m.strokes(zoomPage_);
  w.brush = m.brush();
  w.shader = page_->inkProgram();
  w.slice = zoomSlice_;
  std::weak_ptr<void> alive = liveness();
  w.onSliceChanged = [this, alive](ZoomSlice s) {
    // A slice change may arrive after the view has gone; the expired pointer then stops it before
    // `this` is touched.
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

// Holds the model in a local pointer so that it stays alive while the commit is awaited, even if
// the view's props change. The page is read before the wait, so turning the page meanwhile does
// not move the stroke.
async::Task<void> NotebookViewState::zoomStroke(app::CommittedStroke stroke) {
  std::shared_ptr<NotebookModel> m = props().model;
  if (!m->commit) co_return;
  std::weak_ptr<void> alive = liveness();
  async::Task<void> stored = m->commit(zoomPage_, std::move(stroke));
  co_await std::move(stored).guardedBy(alive);
}

async::Task<void> NotebookViewState::zoomTurnPage() {
  std::shared_ptr<NotebookModel> m = props().model;
  std::weak_ptr<void> alive = liveness();
  // Fixed before any waiting, so the target does not shift if the zoom page changes meanwhile.
  int next = zoomPage_ + 1;
  // On the last page a new one is added first: with 3 pages and zoom page 2, next is 3 and a
  // fourth page is needed.
  if (next >= m->pageCount()) {
    if (!m->appendPage) co_return;
    async::Task<void> added = m->appendPage();
    co_await std::move(added).guardedBy(alive);
    // The view is checked before its members are used again. If the count has not grown past
    // `next`, no page was added and the window stays where it is.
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

// Moves the page vertically so that the slice is not hidden by the zoom window. It does nothing
// during a locator drag, where shifting the page would disturb the movement being followed.
void NotebookViewState::revealZoomSlice() {
  const PageGeometry& g = page_->geometry();
  if (!zoomOpen_ || g.pageHeight == 0 || !(g.scale > 0) || locatorDrag_.active()) return;
  std::weak_ptr<void> alive = liveness();
  // Posted and not done at once, so a rebuild can set zoomTop_ first. The window may close or the
  // view go away before it runs, hence the second check.
  root().scheduler().post([this, alive] {
    if (alive.expired() || !zoomOpen_ || !(zoomTop_ > 0)) return;
    double shift = zoomRevealShift(zoomMapping(), zoomSlice_, zoomTop_);
    if (shift == 0) return;
    const ui::Matrix& m = transform_.value();
    // Only the vertical offset changes: an offset of 100 and a shift of 30 give 70.
    transform_.set(withTy(m, tyOf(m) - shift));
  });
}

// Syncs the geometry before its scale is read for the payload. The page image is passed as a
// function, which uses this view and so must not be kept beyond it.
std::optional<std::vector<uint8_t>> NotebookViewState::captureCanvas(const app::PageContextInputs& in) {
  syncGeometry();
  std::vector<InkBox> diagrams;
  diagrams.reserve(in.diagrams.size());
  for (const app::ContextBox& d : in.diagrams) diagrams.push_back({d.x, d.y, d.w, d.h});
  return buildContextPayload([this] { return capturePageImage(); }, diagrams, in.model, in.strokes, in.pageIdx,
                             in.recognised, page_->geometry().scale);
}

async::Task<void> NotebookViewState::confirmDeletePage(int page) {
  std::shared_ptr<NotebookModel> m = props().model;
  std::weak_ptr<void> alive = liveness();
  async::Task<std::optional<bool>> asked = askToConfirm(root().overlays(), deletePageConfirmation(page));
  // Closing the question without an answer gives no value, which counts as a no. The model is held
  // locally, so the deletion does not depend on the view's props after the wait.
  std::optional<bool> yes = co_await std::move(asked).guardedBy(alive);
  if (yes.value_or(false) && m->deletePage) m->deletePage(page);
}

async::Task<void> NotebookViewState::confirmDeleteSession(nlohmann::json session) {
  std::shared_ptr<NotebookModel> m = props().model;
  std::string title;
  // The JSON comes from callers of the controls too, so a missing or non-text title becomes an
  // empty one and does not throw.
  if (session.is_object() && session.contains("title") && session["title"].is_string()) {
    title = session["title"].get<std::string>();
  }
  std::weak_ptr<void> alive = liveness();
  async::Task<std::optional<bool>> asked = askToConfirm(root().overlays(), deleteSessionConfirmation(title));
  std::optional<bool> yes = co_await std::move(asked).guardedBy(alive);
  if (yes.value_or(false) && m->deleteStoredSession) m->deleteStoredSession(session);
}

void NotebookViewState::openFlag(int index) {
  NotebookModel& m = model();
  // Reads the flags again when one is opened, and followFlag() decides from the index and page
  // count what to do.
  std::vector<app::PageFlag> flags = m.currentPageFlags ? m.currentPageFlags() : std::vector<app::PageFlag>{};
  FlagFollow f = followFlag(flags, index, m.pageCount());
  switch (f.action) {
    case FlagFollow::Action::openAddress: {
      app::ChannelResult r =
          app::MethodChannels::instance().invoke("plumo/url_launcher", "launch", {{"url", f.address}});
      // A link that fails to open is only logged; nothing is shown on the page.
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

async::Task<void> NotebookViewState::addFlag() {
  std::shared_ptr<NotebookModel> m = props().model;
  std::weak_ptr<void> alive = liveness();
  async::Task<std::optional<app::PageFlag>> asked = showAddFlagDialog(root().overlays());
  std::optional<app::PageFlag> flag = co_await std::move(asked).guardedBy(alive);
  // No flag comes back when the dialog ends without one, and then nothing is added.
  if (flag && m->addPageFlag) m->addPageFlag(std::move(*flag));
}

// Paints the page's node into a new image owned by the caller. The result is null when the view is
// not mounted, the page's node is not found, or it is less than one unit wide or high, so callers
// must check it.
std::unique_ptr<ui::ImageSurface> NotebookViewState::capturePageImage() {
  if (!mounted()) return nullptr;
  ui::Node* page = ui::findByKey(&context().node(), captureKey_);
  if (page == nullptr || page->size.width < 1 || page->size.height < 1) return nullptr;
  // Rounded up so that a part pixel at the edge is not cut off: a width of 800.4 gives 801.
  auto image = std::make_unique<ui::ImageSurface>(static_cast<int>(std::ceil(page->size.width)),
                                                  static_cast<int>(std::ceil(page->size.height)));
  ui::CairoContext cr(image->get());
  page->paint(cr.get());
  return image;
}

}  // namespace plumo::canvas::notebook_view
