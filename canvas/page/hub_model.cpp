#include "canvas/page/hub_model.h"

#include "canvas/strokes/stroke_erasing.h"

namespace plumo::canvas {

void installStrokeErasing(app::AppState& state) {
  state.strokeHooks.eraseFromPage = [](const app::StrokeList& list, const std::vector<app::SP>& path) {
    ErasedPage erased = eraseFromPage(list, path);
    return app::StrokeHooks::Erased{std::move(erased.changed), std::move(erased.pieces)};
  };
}

std::shared_ptr<NotebookModel> notebookModelFor(app::AppState& state) {
  auto m = std::make_shared<NotebookModel>();
  app::AppState* s = &state;
  m->pageCount = [s] { return s->pageCount; };
  m->pageIndex = [s] { return s->currentPage; };
  m->strokes = [s](int page) -> const app::StrokeList& {
    static const app::StrokeList kNone;
    auto it = s->strokesByPage.find(page);
    return it == s->strokesByPage.end() ? kNone : it->second;
  };
  m->tutorMarks = [s, marks = std::make_shared<TutorMarkStrokes>()](int page) {
    auto rows = s->recognisedRowsByPage.find(page);
    return *marks->forPage(page, s->tutorMarks, rows == s->recognisedRowsByPage.end() ? nullptr : &rows->second,
                           [s](int p) { (void)s->ensureRecognisedRows(p); });
  };
  m->brush = [s] { return s->brush; };
  // The hub's tasks run by themselves; the canvas is idle again before they wait.
  m->commit = [s](int page, app::CommittedStroke stroke) { return s->addCommittedStroke(page, std::move(stroke)); };
  m->erase = [s](int page, std::vector<app::SP> path) { (void)s->eraseWith(page, std::move(path)); };
  m->undo = [s] { (void)s->undo(); };
  m->redo = [s] { (void)s->redo(); };
  m->loadPage = [s](int page) { (void)s->loadPage(page); };
  m->takeSnapHint = [s]() -> std::optional<SnapHintAt> {
    auto hint = s->takeSnapHint();
    if (!hint) return std::nullopt;
    return SnapHintAt{hint->x, hint->y, hint->page};
  };
  m->revertSnap = [s] { (void)s->revertSnap(); };
  m->deletePage = [s](int page) { (void)s->deletePage(page); };
  m->currentPageFlags = [s] { return s->currentPageFlags(); };
  m->addPageFlag = [s](app::PageFlag flag) { (void)s->addPageFlag(std::move(flag)); };
  m->whiteboardVisible = [s] { return s->whiteboardVisible; };
  m->whiteboardInset = [s](bool portrait, double width) { return s->whiteboardInset(portrait, width); };
  m->setCanvasOverlayActive = [s](bool active) { s->setCanvasOverlayActive(active); };
  m->listen = [s](std::function<void()> changed) {
    int token = s->addListener(std::move(changed));
    return std::function<void()>([s, token] { s->removeListener(token); });
  };
  m->host.ruvoSurfaceQuietly = [s](const std::string& surface) { s->ruvoSurfaceQuietly(surface); };
  m->host.openNotebookId = [s]() -> std::optional<std::string> {
    if (!s->currentNotebook) return std::nullopt;
    return s->currentNotebook->id;
  };
  m->host.touchDrawDefault = [s] { return s->touchDrawDefault; };
  m->host.lendHooks = [s](bool lent) {
    if (!lent) s->canvasOverlayActive = false;
  };
  return m;
}

}  // namespace plumo::canvas
