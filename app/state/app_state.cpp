// The core of AppState: listeners, start-up, and the small panel and whiteboard operations.
#include "app/state/app_state.h"

#include <algorithm>
#include <cmath>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/platform/preferences.h"

namespace plumo::app {

// Wakes the waiters only when the last write in flight ends: with two pending, the first end()
// leaves 1 and returns. Setting the count to 0 absorbs an end() that had no begin().
void WriteTracker::end() {
  if (--pending_ > 0) return;
  pending_ = 0;
  // Moved out first, so a waiter that asks for idleTask() again joins a fresh list, not the one
  // being walked.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& w : waiters) w.resolve();
}

async::Task<void> WriteTracker::idleTask() {
  if (idle()) return async::ready();
  auto [task, done] = async::makePending<void>();
  waiters_.push_back(done);
  return std::move(task);
}

// A free gate is taken at once and the returned task is already complete; otherwise the caller
// queues in arrival order. Each enter() needs one leave(), or later callers wait forever.
async::Task<void> SerialGate::enter() {
  if (!busy_) {
    busy_ = true;
    return async::ready();
  }
  auto [task, done] = async::makePending<void>();
  waiters_.push_back(done);
  return std::move(task);
}

void SerialGate::leave() {
  if (waiters_.empty()) {
    busy_ = false;
    return;
  }
  auto next = waiters_.front();
  // Taken off the queue before it is resolved, so the queue is already right if the waiter comes
  // back to the gate.
  waiters_.erase(waiters_.begin());
  next.resolve();  // stays busy: the gate passes to the next waiter
}

AppState::AppState(async::Scheduler& scheduler)
    : RuvoFields(scheduler),
      BoardSessionFields(scheduler),
      scheduler_(scheduler),
      savingTimer_(scheduler),
      retryTimer_(scheduler),
      frameStopTimer_(scheduler),
      boardTicker_(scheduler),
      ruvoPoller_(scheduler),
      subtitleTimer_(scheduler),
      turnSettleTimer_(scheduler) {
  wakeWord = std::make_unique<tutor::WakeWord>(scheduler);
  installScriptEngine();
}

// The liveness is revoked before anything else, so callbacks bound through life_ stop reaching a
// state that is being torn down.
AppState::~AppState() {
  life_.revoke();
  if (lifecycleOwner_ != nullptr) lifecycleOwner_->unlisten(lifecycleToken_);
}

int AppState::addListener(Listener l) {
  int token = nextListener_++;
  listeners_.emplace(token, std::move(l));
  return token;
}

void AppState::removeListener(int token) { listeners_.erase(token); }

void AppState::notifyListeners() {
  if (deferNotify_) {  // a drain of tutor events notifies once at its end
    notifyPending_ = true;
    return;
  }
  // Because the round runs over a copy, a listener removed during it is still called this once,
  // and one added waits for the next round.
  auto snapshot = listeners_;  // a listener may remove itself
  for (auto& [token, l] : snapshot) l();
}

void AppState::logMissing(const std::string& what) {
  if (missingLogged_.insert(what).second) printLine("[AppState] " + what + " is not available yet; skipped");
}

// The order matters: preferences is set before the settings and voice gender are read through it,
// and a master key change left half done is finished before the sync engine is built. The waits go
// through guard, which ties them to the state's lifetime.
async::Task<void> AppState::init(std::string dataDirectory) {
  // 1. the data directory, to the engine
  dataDir = dataDirectory;
  authSetDataDir(dataDir);
  // 2. sign-in token
  if (auto token = authLoadToken()) user = authDecodeJwt(*token);
  // 3. Drema token
  dremaToken = authLoadDremaToken();
  // 4. master key and device keys
  co_await guard(loadKeys());
  // 5. preferences
  preferences = &Preferences::instance();
  // 6. settings, wake word, avatar
  loadSettings();
  // With nothing stored, the field keeps its default.
  if (auto gender = preferences->getString(prefkeys::kVoiceGender)) voiceGender = *gender;
  loadWakeSetting();
  loadAvatarSetting();
  co_await guard(loadAvatars());
  // 7-8. sync client and pairing; 9. sync engine
  buildPairing();
  co_await guard(finishMasterKeyChange());
  buildSyncEngine();
  refreshSyncEnabled();
  // 10. tutor transport
  ruvoInit();
  printLine("[Ruvo] transport init called");
  // 11. tutor audio, and the context capture after strokes
  transportReady_ = true;
  audio->init();
  installRuvoAudioHooks();
  strokeHooks.scheduleContextCapture = life_.bind([this](int page) { scheduleContextCapture(page); });
  // 12. tutor event poller
  ruvoPoller_.start(async::Millis(50), life_.bind([this] { drainRuvoEvents(); }));
  printLine("[Ruvo] event poller started");
  // 13. wake word and maths reading
  initWake();
  [[maybe_unused]] auto mathCheck = refreshMathReading();  // not awaited
  co_return;
}

void AppState::setBrush(BrushConfig config) {
  brush = config;
  notifyListeners();
}

void AppState::setCanvasOverlayActive(bool active) {
  if (active == canvasOverlayActive) return;
  canvasOverlayActive = active;
  notifyListeners();
}

// A request of 0.9 is stored as 0.7; asking for 0.9 again then changes nothing and notifies no
// one.
void AppState::setWhiteboardWidthFrac(double fraction) {
  double f = std::clamp(fraction, 0.3, 0.7);
  if (f == whiteboardWidthFraction) return;
  whiteboardWidthFraction = f;
  notifyListeners();
}

void AppState::setRuvoPanelHeight(double height) {
  // Rounding comes before the comparison, so a drag from 240 to 240.4 does not notify.
  double h = std::round(height);
  if (h == ruvoPanelHeight) return;
  ruvoPanelHeight = h;
  notifyListeners();
}

void AppState::setVoiceGender(const std::string& gender) {
  printLine("[Ruvo] setVoiceGender " + voiceGender + " → " + gender + " (connected=" +
            (ruvoConnected ? "true" : "false") + ")");
  voiceGender = gender;
  // Before init there are no preferences: the choice is held in memory only, and a stored one
  // replaces it when init runs.
  if (preferences != nullptr) preferences->setString(prefkeys::kVoiceGender, gender);
  if (ruvoConnected) sendVoiceGenderPrefs();
  notifyListeners();
}

void AppState::hideSubtitle() {
  subtitleTimer_.cancel();
  subtitleVisible = false;
  notifyListeners();
}

void AppState::showSubtitle(const std::string& text, async::Millis duration) {
  // The previous line's timer must go first, or it would hide this text early.
  subtitleTimer_.cancel();
  subtitleText = text;
  subtitleDuration = duration;
  subtitleVisible = true;
  notifyListeners();
  // The text stays 400 ms past its duration, so a 4000 ms line hides after 4400 ms.
  subtitleTimer_.start(duration + async::Millis(400), life_.bind([this] {
    subtitleVisible = false;
    notifyListeners();
  }));
}

std::string AppState::displayName() const {
  if (profileName && !profileName->empty()) return *profileName;
  if (user && !user->name.empty()) return user->name;
  return "Guest";
}

bool AppState::agentSpeakingSteady() const {
  if (ruvoSpeaking || clipPlaying) return true;
  // Silence counts as speech until 1200 ms after the last audio change, which bridges short gaps:
  // true at 1199 ms, false at 1200.
  return lastAudioChange && scheduler_.monotonicNow() - *lastAudioChange < async::Millis(1200);
}

// Six quiet ticks of 250 ms make at least 1.5 s of silence. Audio heard on the sixth tick puts the
// count back to 0, and six more are needed. A new call replaces the wait in progress, whose
// callback is then dropped.
void AppState::afterTurnSettles(std::function<void()> onSettled) {
  turnSettleTimer_.cancel();
  settleTicks = 0;
  turnSettleTimer_.start(async::Millis(250), life_.bind([this, onSettled = std::move(onSettled)] {
    if (ruvoSpeaking || clipPlaying) {
      settleTicks = 0;
      return;
    }
    if (++settleTicks < 6) return;
    // The timer is periodic; left running, the next quiet tick would call onSettled again.
    turnSettleTimer_.cancel();
    onSettled();
  }));
}

void AppState::cancelTurnSettle() { turnSettleTimer_.cancel(); }

void AppState::noteBoardStep() {
  // A board step also restarts the quiet count, so a turn does not settle while steps keep
  // arriving.
  settleTicks = 0;
  ++boardStepsInTurn;
}

void AppState::rememberStepVoiceover(int step, const std::string& voiceover, int durationMs) {
  // Kept even when the text is blank; a zero or negative duration leaves an earlier value alone.
  if (durationMs > 0) stepDurations[step] = durationMs;
  if (voiceover.find_first_not_of(" \t\r\n") == std::string::npos) return;
  // Only a new step is queued, so repeating one replaces its text but keeps its place in the
  // order.
  if (stepVoiceovers.count(step) == 0) voiceoverOrder_.push_back(step);
  stepVoiceovers[step] = voiceover;
  // The 65th distinct step drops the one queued first, together with its duration.
  while (stepVoiceovers.size() > 64) {
    int oldest = voiceoverOrder_.front();
    voiceoverOrder_.erase(voiceoverOrder_.begin());
    stepVoiceovers.erase(oldest);
    stepDurations.erase(oldest);
  }
}

void AppState::signOut() {
  authClearToken();
  user.reset();
  dremaToken.reset();
  ++signOuts_;  // an exchange in flight keeps nothing
  // The back-off belongs to the account that left; clearing it lets the next sign-in try an
  // exchange without waiting.
  dremaRetryAt_.reset();
  dremaBackoff_ = async::Millis(0);
  refreshSyncEnabled();
  notifyListeners();
}

void AppState::hideWhiteboard() {
  whiteboardVisible = false;
  whiteboardCollapsed = false;
  // Hiding stops the board outright, while collapsing only pauses its ticker so that
  // revealWhiteboard() can resume it.
  stopOscal();
  notifyListeners();
}

void AppState::collapseWhiteboard() {
  if (whiteboardCollapsed) return;
  whiteboardCollapsed = true;
  pauseOscalTicker();
  notifyListeners();
}

void AppState::revealWhiteboard() {
  whiteboardVisible = true;
  if (!whiteboardCollapsed) return;
  whiteboardCollapsed = false;
  resumeOscalTicker();
  notifyListeners();
}

bool AppState::oscalDrawing() const {
  // False before any frame has been recorded, and again once 600 ms pass without a new one.
  return lastFrameAt && scheduler_.monotonicNow() - *lastFrameAt < async::Millis(600);
}

}  // namespace plumo::app
