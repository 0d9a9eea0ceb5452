/*
 * Connects the notebook surface to the state hub with closures that look the hub's state up when
 * they are called. notebookModelFor() fills a model whose functions read pages, strokes and
 * sessions or start hub operations; a task returned to the caller can be awaited, while one cast
 * to void runs on its own. The two install functions work the other way and give the hub the
 * canvas's erasing and snapping. The page capture also goes to the hub, but only while the screen
 * lends it through lendHooks.
 */
#include "canvas/page/hub_model.h"

#include <ctime>

#include "app/notebook/notebook_menu.h"

#include "canvas/shapes/shape_snap.h"
#include "canvas/strokes/stroke_erasing.h"

namespace plumo::canvas {
namespace {

// Takes its arguments by value because a coroutine keeps them in its own frame, so the caller's
// may be gone when it runs. It never waits: the capture is done in one go and its result becomes
// the task's.
async::Task<std::optional<std::vector<uint8_t>>> capturePage(app::PageCapture capture,
                                                              std::vector<app::CommittedStroke> strokes,
                                                              app::ContextCaptureInput input) {
  app::PageContextInputs in;
  // Each stroke is moved into its own shared object, so its points are not copied.
  for (app::CommittedStroke& stroke : strokes) in.strokes.push_back(std::make_shared<const app::CommittedStroke>(std::move(stroke)));
  in.recognised = std::move(input.recognised);
  in.model = std::move(input.model);
  for (const app::ContextRegion& r : input.diagrams) in.diagrams.push_back({r.x, r.y, r.w, r.h});
  in.pageIdx = input.pageIdx;
  co_return capture(in);
}

// The hub awaits its capture; the page paints its crop at once.
app::CaptureCanvas hubCapture(app::PageCapture capture) {
  return [capture = std::move(capture)](std::vector<app::CommittedStroke> strokes, app::ContextCaptureInput input) {
    // The capture is copied for each call; moving it would leave nothing for the next one.
    return capturePage(capture, std::move(strokes), std::move(input));
  };
}

}  // namespace

void installStrokeErasing(app::AppState& state) {
  state.strokeHooks.eraseFromPage = [](const app::StrokeList& list, const std::vector<app::SP>& path) {
    ErasedPage erased = eraseFromPage(list, path);
    return app::StrokeHooks::Erased{std::move(erased.changed), std::move(erased.pieces)};
  };
}

void installShapeSnapping(app::AppState& state) {
  state.strokeHooks.snapOnPage = [](const std::vector<app::SP>& points) { return snapOnPage(points); };
}

std::shared_ptr<NotebookModel> notebookModelFor(app::AppState& state) {
  auto m = std::make_shared<NotebookModel>();
  // The closures below copy this plain pointer and do not keep the hub alive, so it must outlive
  // the model and every copy of its functions.
  app::AppState* s = &state;
  m->pageCount = [s] { return s->pageCount; };
  m->pageIndex = [s] { return s->currentPage; };
  m->strokes = [s](int page) -> const app::StrokeList& {
    // The return is a reference, so a page without strokes needs an object that outlives the call.
    // For other pages it refers into the hub's map and holds only until that entry is replaced or
    // removed.
    static const app::StrokeList kNone;
    auto it = s->strokesByPage.find(page);
    return it == s->strokesByPage.end() ? kNone : it->second;
  };
  // Copies of this closure share one mark cache through the shared pointer.
  m->tutorMarks = [s, marks = std::make_shared<TutorMarkStrokes>()](int page) {
    auto rows = s->recognisedRowsByPage.find(page);
    // Null rows make forPage() request a load, which is started here and not awaited. It returns a
    // list on every path, an empty one if need be, so the result can be dereferenced unchecked.
    return *marks->forPage(page, s->tutorMarks, rows == s->recognisedRowsByPage.end() ? nullptr : &rows->second,
                           [s](int p) { (void)s->ensureRecognisedRows(p); });
  };
  m->brush = [s] { return s->brush; };
  // The hub's tasks run by themselves; the canvas is idle again before they wait.
  m->commit = [s](int page, app::CommittedStroke stroke) { return s->addCommittedStroke(page, std::move(stroke)); };
  // Unlike commit, this gives the caller no task to wait for.
  m->erase = [s](int page, std::vector<app::SP> path) { (void)s->eraseWith(page, std::move(path)); };
  m->undo = [s] { return s->undo(); };
  m->redo = [s] { return s->redo(); };
  m->canUndo = [s] { return s->canUndo(); };
  m->canRedo = [s] { return s->canRedo(); };
  m->setBrush = [s](app::BrushConfig b) { s->setBrush(b); };
  // Its own observable: the canvas does not rebuild for it.
  m->penMoved = [s](std::optional<PenPosition> p) {
    s->penPosition.set(p ? std::optional<app::PenPoint>(app::PenPoint{p->fx, p->fy}) : std::nullopt);
  };
  m->moveStrokes = [s](int page, std::vector<int> positions, double dx, double dy) {
    return s->moveStrokesAt(page, std::move(positions), dx, dy);
  };
  m->addStrokes = [s](int page, app::StrokeList strokes) { return s->addStrokes(page, std::move(strokes)); };
  m->removeStrokes = [s](int page, std::vector<int> positions) {
    return s->removeStrokesAt(page, std::move(positions));
  };
  m->recognitionDebug = [s] { return s->recognitionDebug; };
  // Points into the hub's map, with null for a page that has no entry. Use it at once or copy the
  // rows, as pageLayers() does for its debug painter.
  m->recognisedRows = [s](int page) -> const std::vector<bridge::RecognitionDto>* {
    auto it = s->recognisedRowsByPage.find(page);
    return it == s->recognisedRowsByPage.end() ? nullptr : &it->second;
  };
  m->recognitionModel = [s](int page) -> std::optional<std::string> {
    auto it = s->recognitionModelByPage.find(page);
    if (it == s->recognitionModelByPage.end()) return std::nullopt;
    return it->second;
  };
  m->authoringActivity = [s] { return s->authoringActivity; };
  m->whiteboardCollapsed = [s] { return s->whiteboardCollapsed; };
  m->collapseWhiteboard = [s] { s->collapseWhiteboard(); };
  m->hideWhiteboard = [s] { s->hideWhiteboard(); };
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
  m->notebookName = [s]() -> std::optional<std::string> {
    if (!s->currentNotebook) return std::nullopt;
    return s->currentNotebook->name;
  };
  m->openNotebookMenu = [s](ui::Overlays& overlays, ui::Rect anchor, ui::Size screen, std::function<void()> onDesk) {
    // Holds the overlays by reference, so they must outlast the menu that keeps this sink.
    app::SnackBarSink snack = [&overlays](const app::SnackBar& bar) {
      overlays.showSnackBar(bar.text, std::chrono::duration_cast<async::Millis>(bar.duration));
    };
    (void)app::showNotebookMenuFromTitle(overlays, *s, anchor, screen, std::move(onDesk), std::move(snack));
  };
  m->saving = [s] { return s->isSaving; };
  m->unsavedStrokes = [s] { return s->unsavedStrokes; };
  m->openFailures = [s] { return s->notebookOpenFailures; };
  m->syncStatus = [s] { return s->currentNotebook ? s->syncStatusFor(s->currentNotebook->id) : app::SyncStatus::localOnly; };
  // Makes the same hub call as appendPage, which hands back the task so that zoomTurnPage() can
  // wait for the new page.
  m->addPage = [s] { (void)s->addPage(); };
  m->appendPage = [s] { return s->addPage(); };
  m->duplicatePage = [s](int page) { (void)s->duplicatePage(page); };
  m->reorderPage = [s](int from, int to) { (void)s->reorderPage(from, to); };
  m->removePageFlag = [s](int index) { (void)s->removePageFlag(index); };
  // Uses the same filter as pageScripts, so an index into the titles also fits that list. With
  // scripts A, B, C and an empty rectangle on B, both give A, C and index 1 means C. Change the
  // two together.
  m->scriptTitles = [s] {
    std::vector<std::string> titles;
    for (const auto& script : s->currentPageScripts())
      if (script.rect.left < script.rect.right && script.rect.top < script.rect.bottom) titles.push_back(script.title);
    return titles;
  };
  // Leaves no session out and keeps the hub's order, because openSession and continueSession pass
  // the index straight back to the hub.
  m->taughtSessions = [s] {
    std::vector<TaughtSession> out;
    auto it = s->boardSessionsByPage.find(s->currentPage);
    if (it == s->boardSessionsByPage.end()) return out;
    for (const tutor::BoardSession& b : it->second) {
      // Cut to whole seconds first, as time_t conversion from a finer clock is not implicit
      // everywhere. The hour and minute are then taken in local time.
      std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(b.startedAt));
      std::tm local{};
      localtime_r(&t, &local);
      // A length count of 90500 becomes 90.5 seconds. The start is also kept as UTC text, by which
      // deleteStoredSession finds the session again.
      out.push_back({.title = b.title,
                     .hour = local.tm_hour,
                     .minute = local.tm_min,
                     .lengthSeconds = static_cast<double>(b.length().count()) / 1000.0,
                     .lecture = b.mode == tutor::BoardMode::lecture,
                     .canContinue = b.canContinue(),
                     .startedAtIso = tutor::isoUtc(b.startedAt)});
    }
    return out;
  };
  m->openSession = [s](int index) { (void)s->openBoardSession(s->currentPage, index); };
  m->continueSession = [s](int index) { (void)s->continueBoardSession(s->currentPage, index); };
  m->deleteStoredSession = [s](const nlohmann::json& session) {
    // The list may have changed while the student confirmed: delete the session that was listed.
    if (!session.is_object() || !session.value("page", nlohmann::json()).is_number_integer()) return;
    const int page = session["page"].get<int>();
    const std::string startedAt = session.value("startedAt", std::string());
    auto it = s->boardSessionsByPage.find(page);
    if (it == s->boardSessionsByPage.end()) return;
    // Looks up the present index by start time. A session listed at index 2 is still found at 1
    // after an earlier one has gone.
    for (size_t i = 0; i < it->second.size(); ++i) {
      if (tutor::isoUtc(it->second[i].startedAt) != startedAt) continue;
      (void)s->deleteBoardSession(page, static_cast<int>(i));
      // The list may already be shorter by now, so the loop must not go on over it.
      return;
    }
  };
  m->whiteboardOccupiesASide = [s](bool portrait) { return s->whiteboardOccupiesASide(portrait); };
  m->boardPractice = [s] { return s->boardMode == app::BoardMode::practice; };
  m->ruvoPanelHeight = [s] { return s->ruvoPanelHeight; };
  m->ruvoConnected = [s] { return s->ruvoConnected; };
  m->pageScripts = [s] {
    std::vector<app::ScriptOnPage> shown;
    for (auto& script : s->currentPageScripts())
      if (script.rect.left < script.rect.right && script.rect.top < script.rect.bottom) shown.push_back(std::move(script));
    return shown;
  };
  m->whiteboard = [s] {
    WhiteboardInputs in;
    in.collapsed = s->whiteboardCollapsed;
    in.widthFraction = s->whiteboardWidthFraction;
    in.lecture = s->boardMode == app::BoardMode::lecture;
    in.hasContent = s->boardHasContent();
    // The commands and images are pointers into the hub, not copies like the plain values around
    // them, so these inputs must not outlive it.
    in.commands = &s->drawCmds;
    in.images = &s->boardImages.images;
    // Loading runs on its own and notifies the hub's listeners when done, which is how the
    // finished image gets to the screen.
    in.needImage = [s](const std::string& path) { (void)s->boardImages.load(path, [s] { s->notifyListeners(); }); };
    in.ruvoPanelHeight = s->ruvoPanelHeight;
    in.subtitleText = s->subtitleText;
    // Visible text alone is not enough: in any other reply mode the subtitle is not shown.
    in.subtitleShown = s->subtitleVisible && s->replyMode == app::RuvoReplyMode::subtitle;
    in.subtitleDuration = s->subtitleDuration;
    in.onReveal = [s] { s->revealWhiteboard(); };
    in.onCollapse = [s] { s->collapseWhiteboard(); };
    in.onWidthFraction = [s](double f) { s->setWhiteboardWidthFrac(f); };
    return in;
  };
  // No authoring server is attached yet: the indicator stays empty.
  m->authoring = [s] {
    AuthoringInputs in;
    in.activity = s->authoringActivity;
    return in;
  };
  m->evalPrompt = [s] {
    EvalPromptInputs in;
    in.session = s->evalSession.has_value();
    in.strokes = static_cast<int>(s->evalStrokeIds.size());
    in.promptIndex = s->evalPromptIndex;
    // Without a session the expected texts stay empty, though the stroke count and prompt index
    // are still filled in.
    if (s->evalSession)
      for (const auto& p : *s->evalSession) in.expected.push_back(p.expected);
    in.onBack = [s] { s->previousEvalPrompt(); };
    in.onSkip = [s] { s->nextEvalPrompt(true); };
    in.onNext = [s] { s->nextEvalPrompt(); };
    in.onFinish = [s] { return s->finishRecognitionEval(); };
    return in;
  };
  m->ruvoSpeaking = [s] { return s->ruvoSpeaking; };
  m->promptShowing = [s] { return s->prompt.has_value() && s->promptRevealed; };
  m->studentsLastLine = [s]() -> std::optional<std::string> {
    // Searches from the newest message back, passing over replies that came after the student's
    // line.
    for (auto it = s->chat.rbegin(); it != s->chat.rend(); ++it) {
      if (!it->isUser) continue;
      std::string_view line = it->text;
      // The marker is removed only at the start of the line. The view refers to the chat's own
      // text, so the result is copied into a string before returning.
      if (line.starts_with(app::kSpokenMarker)) line.remove_prefix(app::kSpokenMarker.size());
      return std::string(line);
    }
    return std::nullopt;
  };
  m->newestMessageIsStudents = [s] { return !s->chat.empty() && s->chat.back().isUser; };
  // Fills only what the hub knows; tutorSlot() adds the whiteboard, panel and prompt before the
  // caption is placed.
  m->caption = [s] {
    tutor::CaptionInputs c;
    c.line = s->subtitleText;
    c.lineShowing = s->subtitleVisible;
    c.subtitleReplies = s->replyMode == app::RuvoReplyMode::subtitle;
    return c;
  };
  // Returns the function that removes the listener. The caller must keep it and call it, as
  // nothing else here ends the subscription.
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
  // CanvasPageState calls this with true on start and false on stop. When withdrawn, the capture
  // passed in is ignored and the hub's is emptied.
  m->host.lendHooks = [s](bool lent, app::PageCapture capture) {
    s->captureCanvas = lent ? hubCapture(std::move(capture)) : app::CaptureCanvas{};
    if (!lent) s->canvasOverlayActive = false;  // directly, without notifying
  };
  m->host.lendEscape = [s](std::function<bool()> escape) { s->canvasEscape = std::move(escape); };
  return m;
}

}  // namespace plumo::canvas
