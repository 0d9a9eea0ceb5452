// The notebook view: ink input, raw pointers (the stylus barrel, multi-finger taps), tools
// and the lasso's selection.
#include "canvas/page/notebook_view_state.h"

namespace plumo::canvas::notebook_view {

// Takes a point in content coordinates, that is, after toContent has undone the view's scroll and
// zoom; a raw pointer position would land on the wrong page.
std::optional<PageHit> NotebookViewState::hit(ui::Point content) const {
  const PageGeometry& g = page_->geometry();
  return hitPage(content.x, content.y, g.pageHeight, g.pageGap, g.scale, model().pageCount());
}

bool NotebookViewState::isStylus(const ui::PointerEvent& e) {
  return e.kind == ui::PointerKind::pen || e.kind == ui::PointerKind::eraser;
}

int64_t NotebookViewState::nowMs() const { return root().scheduler().monotonicNow().count(); }

// Events from a finger or mouse return early, so a touch landing while the pen's barrel button is
// held is not read as its release. A tool change asked for by the barrel takes the same path as a
// keyboard shortcut.
void NotebookViewState::syncStylusBarrel(const ui::PointerEvent& e) {
  if (!isStylus(e)) return;
  barrel_.sync(e.stylusButtons, model().brush().tool, [this](app::BrushTool t) { setToolByShortcut(t); });
}

void NotebookViewState::onRawPointerDown(const ui::PointerEvent& e) {
  syncStylusBarrel(e);
  multiTap_.onPointerDown(e.pointer, e.kind == ui::PointerKind::touch, e.position, nowMs());
}

void NotebookViewState::onRawPointerMove(const ui::PointerEvent& e) {
  syncStylusBarrel(e);
  multiTap_.onPointerMove(e.pointer, e.position);
}

void NotebookViewState::onRawPointerUp(const ui::PointerEvent& e, bool cancelled) {
  if (isStylus(e)) {
    ui::PointerEvent released = e;
    released.stylusButtons = 0;  // lifting the pen ends the barrel's hold
    syncStylusBarrel(released);
  }
  multiTap_.onPointerUp(e.pointer, nowMs(), cancelled);
}

// canUndo is read before the step runs, because the step itself changes the answer. It only picks
// the wording: the step is called either way. Holding m in this frame also keeps the function that
// stepThenFlash takes by reference alive across the wait.
async::Task<void> NotebookViewState::undoByGesture() {
  std::shared_ptr<NotebookModel> m = props().model;
  bool possible = m->canUndo && m->canUndo();
  co_await stepThenFlash(m->undo, possible ? "Undo" : "Nothing to undo");
}

async::Task<void> NotebookViewState::redoByGesture() {
  std::shared_ptr<NotebookModel> m = props().model;
  bool possible = m->canRedo && m->canRedo();
  co_await stepThenFlash(m->redo, possible ? "Redo" : "Nothing to redo");
}

// An empty step still flashes its text, while a step that throws flashes nothing. The weak pointer
// is taken before the wait and tested after it, since the view may be gone by then and hints_ with
// it.
async::Task<void> NotebookViewState::stepThenFlash(const std::function<async::Task<void>()>& step, std::string flash) {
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

void NotebookViewState::setToolByShortcut(app::BrushTool tool) {
  NotebookModel& m = model();
  ToolShortcutHost host{m.brush, [this](app::BrushConfig b) { setBrush(b); }, [this] { clearSelection(); },
                        [this](std::string text) { hints_->flashGesture(std::move(text)); }};
  // The namespace is spelled out because the bare name would find this member function instead of
  // the free one.
  canvas::setToolByShortcut(host, tool);
}

void NotebookViewState::setBrush(app::BrushConfig b) {
  if (model().setBrush) model().setBrush(b);
  setState();
}

// Picking the select tool keeps the current selection; picking another tool drops it.
void NotebookViewState::pickBrush(app::BrushConfig b) {
  setBrush(b);
  if (b.tool != app::BrushTool::select) clearSelection();
}

void NotebookViewState::clearSelection() {
  lasso_->clear();
  setState();
}

// Waits for the model to store the move before telling the lasso, so the selection follows strokes
// that have really moved. If storing throws, the lasso is never told. The indices are passed
// without std::move because the lasso needs the same move afterwards.
async::Task<void> NotebookViewState::commitDrag(MoveSelection move) {
  std::shared_ptr<NotebookModel> m = props().model;
  if (!m->moveStrokes) co_return;
  std::weak_ptr<void> alive = liveness();
  async::Task<void> moved = m->moveStrokes(move.page, move.indices, move.dx, move.dy);
  co_await std::move(moved).guardedBy(alive);
  if (alive.expired()) co_return;
  lasso_->moved(move);
  setState();
}

// The lasso works out the copies and the view is rebuilt before the model is asked to store them.
// The returned task is not awaited, so nothing here may rely on the strokes being stored yet.
void NotebookViewState::copySelected() {
  auto copy = lasso_->copySelected();
  setState();
  if (copy && model().addStrokes) (void)model().addStrokes(copy->page, std::move(copy->copies));
}

void NotebookViewState::deleteSelected() {
  auto del = lasso_->deleteSelected();
  setState();
  if (del && model().removeStrokes) (void)model().removeStrokes(del->page, std::move(del->indices));
}

// Each press undoes one thing, in a fixed order: an expanded whiteboard collapses, a collapsed one
// hides, then the tutor panel closes, then the selection clears. With an expanded board and the
// tutor open, the third press reaches the tutor. False tells the caller that there was nothing to
// close.
bool NotebookViewState::handleEscape() {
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

// Scrolls to a page once when writing starts there. followedPage_ stops later model changes from
// pulling the reader back after they scroll away, and it is reset when writing stops, so new
// writing on the same page is followed again.
void NotebookViewState::followAuthoring() {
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
    // The navigator reads the page geometry through a callback, so the geometry has to be current
    // before it works out where to scroll.
    syncGeometry();
    nav_->scrollToPage(page);
  }
}

async::Task<void> NotebookViewState::commitStroke(int page, app::CommittedStroke stroke) {
  std::shared_ptr<NotebookModel> m = props().model;
  if (!m->commit) co_return;
  // Named locals only: GCC 12 destroys temporaries of a co_await expression twice.
  std::weak_ptr<void> alive = liveness();
  async::Task<void> stored = m->commit(page, std::move(stroke));
  co_await std::move(stored).guardedBy(alive);
  // The hint is asked for only after the stroke has been stored.
  if (!m->takeSnapHint) co_return;
  if (auto hint = m->takeSnapHint()) hints_->showSnapHint(*hint);
}

// Called after the ink input has handled a start, update or end, so the model gets the position
// that event left behind.
void NotebookViewState::penMoved() {
  if (model().penMoved) model().penMoved(page_->input().penPosition());
}

void NotebookViewState::revertSnap() {
  if (model().revertSnap) model().revertSnap();
  hints_->clearSnapHint();
}

std::string NotebookViewState::canvasName() {
  NotebookModel& m = model();
  std::optional<std::string> name = m.notebookName ? m.notebookName() : std::nullopt;
  // A missing or empty name falls back to "Notebook". Page indexes start at zero, so index 2 of 5
  // pages reads "Notebook, page 3 of 5".
  return (name && !name->empty() ? *name : std::string("Notebook")) + ", page " + std::to_string(m.pageIndex() + 1) +
         " of " + std::to_string(m.pageCount());
}

bool NotebookViewState::onKey(const ui::KeyEvent& e) {
  // A held key's auto-repeat acts once: held Ctrl+Z must not keep deleting stored rows.
  if (!e.down || e.repeat) return false;
  // The page's keys are the notebook's only while it is the top surface, not under a window.
  if (props().covered) return false;
  NotebookModel& m = model();
  if (m.typingInTextField && m.typingInTextField()) return false;
  bool ctrl = (e.modifiers & ui::kCtrl) != 0;
  bool shift = (e.modifiers & ui::kShift) != 0;
  bool shortcuts = (e.modifiers & kNoShortcutMods) == 0;
  // Lowercasing lets Ctrl+Shift+Z, which arrives as 'Z', match 'z'. It is limited to ASCII because
  // std::tolower is undefined for values outside the unsigned char range, and special keys have
  // larger codes.
  uint32_t key = e.keyval < 128 ? static_cast<uint32_t>(std::tolower(static_cast<int>(e.keyval))) : e.keyval;
  // The key counts as handled even when the model has no undo or redo, so it does not travel on to
  // another handler.
  if (key == 'z' && ctrl) {
    auto& act = shift ? m.redo : m.undo;
    if (act) (void)act();
    return true;
  }
  if (key == 'y' && ctrl) {
    if (m.redo) (void)m.redo();
    return true;
  }
  // Shift+Tab can arrive as its own key code, and both codes step forward to the next tool.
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
  // Page Down works with Ctrl held, while the arrow is left unhandled in that case. The geometry
  // is refreshed first because the navigator measures its step from it.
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

bool NotebookViewState::promptShowing() const { return model().promptShowing && model().promptShowing(); }

}  // namespace plumo::canvas::notebook_view
