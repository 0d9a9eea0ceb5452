// AppStateOscal: the whiteboard frame loop. The ticker runs only while a loop is armed, the
// board is not collapsed and the loop has not finished; a stop raises boardGeneration, which
// invalidates every frame source and chunk load started before it.
#include "app/state/app_state_oscal.h"

#include "app/state/app_state.h"
#include "app/state/state_tasks.h"

namespace plumo::app {

namespace {
// About 62 frames a second (1000 / 16).
constexpr async::Millis kFrame{16};
constexpr async::Millis kDrawingNotice{600};
}  // namespace

// Restarts the board clock, so the first frames get times near 0. The source and done test must be
// stored before the resume, which refuses to start without them.
void AppState::startOscalFrameLoop(FrameSource source, FrameDone done) {
  frameClockStart_ = scheduler_.monotonicNow();
  frameLoopArmed = true;
  frameSource_ = std::move(source);
  frameDone_ = std::move(done);
  resumeOscalTicker();
}

// Does nothing if already ticking. The clock is not reset: a board that started at 0, finished at
// 5000 ms and gets a chunk at 8000 continues near 8016.
void AppState::resumeOscalTicker() {
  if (boardTicker_.active() || !frameSource_ || !frameDone_ || !frameLoopArmed || whiteboardCollapsed) return;
  boardTicker_.start(kFrame, life_.bind([this] { tick(); }));
}

void AppState::tick() {
  if (frameSource_ && frameDone_) {
    double t = static_cast<double>((scheduler_.monotonicNow() - frameClockStart_).count());
    drawCmds = frameSource_(t);
    lastFrameAt = scheduler_.monotonicNow();
    noteBoardFrame(t);
    notifyListeners();
    // Asked after drawing, with the same time, so the final frame is shown before the ticker
    // pauses.
    if (!frameDone_(t)) return;
  }
  pauseOscalTicker();
}

// Keeps the source and the armed flag, so resumeOscalTicker can go on. Listeners are told once
// more 600 ms later, though no new frame is drawn.
void AppState::pauseOscalTicker() {
  boardTicker_.cancel();
  frameStopTimer_.start(kDrawingNotice, life_.bind([this] { notifyListeners(); }));
}

void AppState::stopOscal() {
  ++boardGeneration;
  detach(endBoardRecording());
  pauseOscalTicker();
  boardTicker_.cancel();
  frameSource_ = nullptr;
  frameDone_ = nullptr;
  drawCmds = {};
  frameLoopArmed = false;
  lastFrameAt.reset();
  // pauseOscalTicker has just started this timer; a stopped board needs no late notice.
  frameStopTimer_.cancel();
  liveBoard = false;
  boardPage.reset();
  boardChunkLoaded = false;
  boardChain = async::ready();
  if (wbcEngine.unload) wbcEngine.unload();
}

// The first chunk loads the runtime and starts the loop. Later ones add to the running board and
// wake the ticker if it had finished.
async::Task<void> AppState::loadOscalChunk(std::vector<uint8_t> bytes, std::string shaping) {
  if (!wbcEngine) {
    logMissing("whiteboard bytecode engine");
    co_return;
  }
  const int generation = boardGeneration;
  if (boardChunkLoaded) {
    wbcEngine.addShaping(shaping);
    wbcEngine.loadChunkBytes(bytes);
    resumeOscalTicker();
    co_return;
  }
  boardChunkLoaded = true;
  boardPage = currentPage;
  beginBoardRecording(currentPage, openingStudentLine());
  if (wbcEngine.unload) wbcEngine.unload();
  co_await guard(wbcEngine.loadFromAssets());
  if (generation != boardGeneration) co_return;  // stopped while the runtime loaded
  wbcEngine.addShaping(shaping);
  wbcEngine.loadChunkBytes(bytes);
  startOscalFrameLoop(
      [this, generation](double t) { return generation == boardGeneration ? wbcEngine.frame(t) : DrawCommands{}; },
      [this, generation](double t) { return generation != boardGeneration || wbcEngine.isComplete(t); });
}

// A board belongs to the page it was started on; on other pages it does not count.
bool AppState::boardHasContent() const {
  return (!drawCmds.empty() || openedSession) && boardPage && *boardPage == currentPage;
}

bool AppState::whiteboardOccupiesASide(bool portrait) const {
  if (!whiteboardVisible || whiteboardCollapsed || portrait || boardMode == BoardMode::lecture) return false;
  return boardHasContent();
}

// For example, a width of 1200 with a fraction of 0.4 gives 480.
double AppState::whiteboardInset(bool portrait, double width) const {
  return whiteboardOccupiesASide(portrait) ? width * whiteboardWidthFraction : 0.0;
}

}  // namespace plumo::app
