// AppStateRuvo: connecting to the tutor (token or guest sign-in), waiting for the session, the
// session's on-screen state, typed lines, prompt answers, the microphone and the identity forward.
// Every transport call is skipped on a state whose tutor steps of init never ran.
#include <nlohmann/json.hpp>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/state/app_state.h"
#include "app/state/app_state_ruvo.h"
#include "app/state/state_tasks.h"
#include "tutor/client/engine_ruvo_transport.h"

namespace plumo::app {

using tutor::ruvoTransport;

// Can be called before or after the outcome is known: a late caller gets the stored value at once,
// an early one gets a task of its own that complete() resolves.
async::Task<bool> ConnectWaiter::wait() {
  if (completed_) return async::ready(value_);
  auto [task, done] = async::makePending<bool>();
  waiters_.push_back(done);
  // task is a structured binding, and return does not move from one by itself.
  return std::move(task);
}

// Only the first call counts; a later one can't change the outcome. The value is stored before
// anyone resumes, so a waiter that calls wait() again gets it at once, and the list is moved out
// so that resumed code can't alter it during the loop.
void ConnectWaiter::complete(bool connected) {
  if (completed_) return;
  completed_ = true;
  value_ = connected;
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& w : waiters) w.resolve(connected);
}

RuvoFields::RuvoFields(async::Scheduler& scheduler)
    : audio(std::make_unique<tutor::RuvoAudio>(scheduler)),
      promptRevealTimer_(scheduler),
      promptStopTimer_(scheduler),
      settleTimer_(scheduler),
      contextCaptureTimer_(scheduler) {}

// Accepts only an object whose type is "prompt" and which has at least one choice; anything else,
// broken JSON included, gives nullopt. A missing promptId, kind or question is no reason to refuse
// and keeps its default.
std::optional<RuvoPrompt> RuvoPrompt::tryParse(std::string_view text) {
  try {
    auto j = nlohmann::json::parse(text);
    if (!j.is_object()) return std::nullopt;
    auto type = j.find("type");
    if (type == j.end() || !type->is_string() || *type != "prompt") return std::nullopt;
    RuvoPrompt p;
    if (auto c = j.find("choices"); c != j.end()) {
      if (!c->is_array()) return std::nullopt;
      // A choice that is not a string is kept as its JSON text, so the number 3 becomes "3".
      for (const auto& v : *c) p.choices.push_back(jsonText(v));
    }
    if (p.choices.empty()) return std::nullopt;
    if (auto v = j.find("promptId"); v != j.end()) p.promptId = jsonText(*v);
    if (auto v = j.find("kind"); v != j.end()) p.kind = jsonText(*v);
    if (auto v = j.find("question"); v != j.end()) p.question = jsonText(*v);
    return p;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A string comes back without its quotes; any other value comes back as JSON text.
std::string jsonText(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Counts three words a second and keeps the result between 2 and 30 seconds. 9 words give 3000 ms,
// 4 words give 1333 and are raised to 2000, and 100 words give 33333 and are cut to 30000.
int readingTimeMs(const std::string& text) {
  int words = 0;
  bool inWord = false;
  // Read as unsigned char because std::isspace is undefined for negative values, which bytes of
  // non-ASCII text can have where char is signed.
  for (unsigned char c : text) {
    const bool space = std::isspace(c) != 0;
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  words = std::max(words, 1);  // an empty text counts as one piece
  const auto ms = static_cast<int>(std::lround(words / 3.0 * 1000.0));
  return std::clamp(ms, 2000, 30000);
}

// Trims each line, leaves out blank ones and joins the rest with line breaks: " a ", "" and "b"
// give "a" and "b" on two lines.
std::string ruvoTurnTranscript(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    auto t = trimmed(l);
    if (t.empty()) continue;
    if (!out.empty()) out += '\n';
    out += t;
  }
  return out;
}

// Lowers the deferral for one notification and then puts back the value it found, so a call
// outside a deferral doesn't switch one on.
void AppState::notifyNow() {
  const bool deferred = deferNotify_;
  deferNotify_ = false;
  notifyListeners();
  deferNotify_ = deferred;
}

// Gives null until init has started the transport, and logs that. Callers test the pointer and go
// on with their local changes.
const tutor::EngineRuvoTransport* AppState::transport() {
  if (transportReady_) return &ruvoTransport();
  logMissing("tutor transport (init has not started it)");
  return nullptr;
}

ChatMessage AppState::message(std::string text, bool isUser) const {
  ChatMessage m;
  m.text = std::move(text);
  m.isUser = isUser;
  m.at = scheduler_.epochMillis();
  return m;
}

async::Task<bool> AppState::ruvoConnectAwait(bool greet) {
  if (ruvoConnected) co_return true;
  if (!transportReady_) {
    logMissing("tutor transport (init has not started it)");
    co_return false;
  }
  // Results of an earlier try are cleared first, so the flags speak only of this one.
  ruvoUnreachable = false;
  ruvoMustSignIn = false;
  co_await guard(ruvoConnect(greet && !surfaceSwitch));
  // The 12 seconds start after ruvoConnect has returned, so time spent on guest sign-in does not
  // count against the session. The greeting is left out while surfaceSwitch is set.
  const bool connected = co_await guard(awaitConnect(async::Millis(12000)));
  if (!connected) {
    ruvoUnreachable = true;
    // A connection made without any identity that failed: signing in is the way forward.
    ruvoMustSignIn = !lastConnectHadToken_;
    notifyListeners();
  }
  co_return connected;
}

// Only starts the connection; whether a session comes up is learned through awaitConnect.
async::Task<void> AppState::ruvoConnect(bool greet) {
  ruvoConnecting = true;
  ruvoEndpoint = serviceBases().tutorService;
  // Made before the transport connects, so an early outcome has a waiter to be stored in and
  // awaitConnect still finds it.
  if (!connectWaiter) connectWaiter.emplace();
  notifyListeners();
  std::exception_ptr error;
  try {
    std::optional<std::string> token = authLoadToken();
    // An absent or empty saved token leads to guest sign-in. If that fails too, the connection is
    // tried without a token, and lastConnectHadToken_ records it for ruvoConnectAwait.
    if (!token || token->empty()) token = co_await guard(guestAuth());
    if (token && token->empty()) token.reset();  // no token goes as absent, never as ""
    lastConnectHadToken_ = token.has_value();
    printLine("[Ruvo] connect addr=" + *ruvoEndpoint + " gender=" + voiceGender + " greet=" + (greet ? "true" : "false") +
              " auth=" + (token ? "yes" : "none"));
    if (auto* t = transport()) t->connect(*ruvoEndpoint, token, greet, ruvoLanguage, voiceGender);
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    // Held back until ruvoConnecting is lowered and listeners are told; thrown from here, it would
    // leave the state showing a connection attempt.
    error = std::current_exception();
  }
  ruvoConnecting = false;
  notifyListeners();
  if (error) std::rethrow_exception(error);
}

// Gets a challenge, solves its proof of work and trades the nonce for a guest token, which is
// saved for later connections. The nonce belongs to that one challenge, so the same challenge text
// goes back with it. A failure is logged and gives nullopt.
async::Task<std::optional<std::string>> AppState::guestAuth() {
  printLine("[Auth] no token — starting guest PoW auth");
  std::string failure;
  try {
    auto challenge = co_await guard(authFetchChallenge());
    const uint64_t nonce = co_await guard(authSolvePow(challenge.challenge, challenge.bits));
    auto result =
        co_await guard(authAnon(challenge.suggestedUid, challenge.suggestedName, challenge.challenge, nonce));
    authSaveToken(result.token);
    user = result.user;
    notifyListeners();
    printLine("[Auth] guest token acquired uid=" + result.user.uid);
    co_return result.token;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  printLine("[Auth] guest auth failed: " + failure);
  co_return std::nullopt;
}

namespace {

// Runs detached, so nobody would receive an exception from it. Any exception becomes false, which
// means the completer is resolved in every case and the wait can't hang on this side.
async::Task<void> forwardResult(async::Task<bool> wait, async::Completer<bool> done) {
  bool value = false;
  try {
    value = co_await std::move(wait);
  } catch (...) {
    value = false;
  }
  done.resolve(value);
}

}  // namespace

// The session's outcome and the timer feed the same completer, so the one that comes first ends
// the wait. A timeout answers false for this call only; connectWaiter itself stays open for the
// session's real outcome.
async::Task<bool> AppState::awaitConnect(async::Millis timeout) {
  if (ruvoConnected) co_return true;
  if (!connectWaiter) connectWaiter.emplace();
  auto [result, done] = async::makePending<bool>();
  detach(forwardResult(connectWaiter->wait(), done));
  const auto timer = scheduler_.schedule(timeout, [done]() mutable { done.resolve(false); });
  const bool connected = co_await guard(std::move(result));
  scheduler_.cancel(timer);
  co_return connected;
}

// Playback and the on-screen state are dealt with before the transport, so the screen is cleared
// even when there is no transport to close.
void AppState::ruvoDisconnect() {
  printLine("[Ruvo] disconnect");
  audio->stopPlayback();
  clearSessionUi();
  if (auto* t = transport()) t->disconnect();
}

void AppState::clearSessionUi() {
  subtitleTimer_.cancel();
  subtitleVisible = false;
  tutorMarks.clear();
  tutorMarkTimers.clear();
  tutorSessionId.reset();
  prompt.reset();
  clearPromptReveal();
  if (!openedSession) stopOscal();
  whiteboardVisible = false;
  whiteboardCollapsed = false;
  notifyListeners();
}

void AppState::clearPromptReveal() {
  promptRevealTimer_.cancel();
  promptStopTimer_.cancel();
  promptRevealed = false;
}

// Choices stay hidden until the question has been heard. A silent tutor gets 2 seconds; a speaking
// one gets 32 as a fallback, since promptSpeechStopped normally reveals them earlier.
void AppState::armPromptReveal() {
  promptRevealTimer_.cancel();
  promptRevealed = false;
  promptRevealTimer_.start(async::Millis(ruvoSpeaking ? 32000 : 2000), life_.bind([this] { revealPrompt(); }));
}

void AppState::promptSpeechStarted() {
  // Speech that resumes within the 700 ms of promptSpeechStopped cancels the pending reveal, so a
  // short pause between clips doesn't show the choices in the middle of the question.
  promptStopTimer_.cancel();
  if (prompt && !promptRevealed) promptRevealTimer_.start(async::Millis(32000), life_.bind([this] { revealPrompt(); }));
}

void AppState::promptSpeechStopped() {
  if (!prompt || promptRevealed) return;
  promptStopTimer_.start(async::Millis(700), life_.bind([this] { revealPrompt(); }));
}

// Both timers lead here. Each is cancelled before the check, and promptRevealed limits the change
// and its notice to once per prompt.
void AppState::revealPrompt() {
  promptRevealTimer_.cancel();
  promptStopTimer_.cancel();
  if (!prompt || promptRevealed) return;
  promptRevealed = true;
  notifyListeners();
}

void AppState::answerPrompt(int index) {
  if (!prompt || index < 0 || index >= static_cast<int>(prompt->choices.size())) return;
  // Copied, because prompt is reset below while the text is still needed for the packet and the
  // chat.
  const std::string choice = prompt->choices[static_cast<size_t>(index)];
  if (auto* t = transport()) t->sendControl(tutor::answerPacket(prompt->promptId, choice, index));
  if (prompt->promptId == kLearningStylePrompt) promptText = choice;
  chat.push_back(message(choice, true));
  prompt.reset();
  clearPromptReveal();
  audio->stopPlayback();
  // Lowered by hand, so the answer silences the tutor on screen at once and does not wait for the
  // end-of-speech hook.
  ruvoSpeaking = false;
  hideSubtitle();
  notifyListeners();
}

void AppState::ruvoSendText(const std::string& text) {
  cancelTurnSettle();
  chat.push_back(message(text, true));
  // The list and its index have to be reset together. With turnTextsSeen left at 3, onRuvoTurnOver
  // would find nothing new in a turn of two lines.
  turnTexts.clear();
  turnTextsSeen = 0;
  boardStepsInTurn = 0;
  if (auto* t = transport()) t->sendText(text);
  notifyListeners();
}

void AppState::drainAfterSpeech() {
  if (afterSpeechCallbacks.empty()) return;
  // Moved out before the calls, so a callback may add another: it waits for the next drain and
  // doesn't disturb this loop.
  auto callbacks = std::move(afterSpeechCallbacks);
  afterSpeechCallbacks.clear();
  for (auto& cb : callbacks) cb();
}

void AppState::ruvoToggleMic() {
  if (!micOpen) micHeardNothing = false;
  auto* t = transport();
  if (t == nullptr) return;
  // Sent before the microphone changes, so the dictation setting is on its way ahead of any
  // speech. micOpen is not flipped here.
  t->sendControl(tutor::dictationPacket(voiceNote));
  if (micOpen)
    t->closeMic();
  else
    t->openMic();
  notifyListeners();
}

// Connects with a greeting, lets the tutor finish speaking and then opens the microphone. When
// already connected it returns true and leaves the microphone as it is.
async::Task<bool> AppState::ruvoStartTalking() {
  if (!transportReady_) {
    logMissing("tutor transport (init has not started it)");
    co_return false;
  }
  if (ruvoConnected) co_return true;
  const bool connected = co_await guard(ruvoConnectAwait(true));
  if (!connected) co_return false;
  co_await guard(awaitAgentIdle());
  // Both are checked again because they can change during the wait; a toggle would close a
  // microphone opened meanwhile.
  if (ruvoConnected && !micOpen) ruvoToggleMic();
  co_return true;
}

// Looks every 100 ms and ends on a lost connection, after 90 seconds in all, after the grace time
// if no speech was heard, or after 900 ms of quiet following speech. Speech that stops just before
// the look at 5.0 s ends the wait at about 5.9 s.
async::Task<void> AppState::awaitAgentIdle(async::Millis grace) {
  const auto start = scheduler_.monotonicNow();
  bool heard = ruvoSpeaking;
  std::optional<async::Millis> quietSince;
  if (!heard) quietSince = start;
  while (true) {
    co_await guard(async::delay(async::Millis(100), scheduler_));
    if (!ruvoConnected) co_return;
    const auto now = scheduler_.monotonicNow();
    if (ruvoSpeaking) {
      heard = true;
      quietSince.reset();
    } else if (!quietSince) {
      quietSince = now;
    }
    // Stands before the speaking check, so the limit also holds while the tutor goes on talking.
    if (now - start >= async::Millis(90000)) co_return;
    if (ruvoSpeaking) continue;
    if (!heard && now - start >= grace) co_return;
    // quietSince is set here: each round that finds no speech fills it above, and a speaking round
    // has already continued.
    if (heard && now - *quietSince >= async::Millis(900)) co_return;
  }
}

void AppState::ruvoSendBeatCheck(const DremaBeatCheck& check) {
  if (!ruvoConnected) return;
  // Cleared only after the connection check, so a check that can't be sent stays pending.
  beatCheck.reset();
  nlohmann::ordered_json j{{"type", "beat_check"}, {"ask", check.ask}, {"accept", check.accept}};
  if (check.probe) j["probe"] = *check.probe;
  if (check.misconception) j["misconception"] = *check.misconception;
  if (check.concept_) j["concept"] = *check.concept_;
  if (check.resume) j["resume"] = *check.resume;
  // With replace, invalid UTF-8 in the texts becomes a replacement character; the default handling
  // would throw from dump.
  if (auto* t = transport()) t->sendControl(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void AppState::ruvoMarkPassageAsk() {
  if (auto* t = transport()) t->sendControl(tutor::passageAskPacket());
}

void AppState::micExtendTurn() {
  audio->extendTurn();  // hides the countdown at once, before the tutor answers
  if (auto* t = transport()) t->sendControl(tutor::kKeepListeningPacket);
  notifyListeners();
}

// Passes on only the lines added since the last call: with 5 lines and 3 already seen, the last
// two. The index moves on even when no lab recording runs, so a recording started later doesn't
// receive old lines.
void AppState::onRuvoTurnOver() {
  std::vector<std::string> lines;
  if (turnTextsSeen < static_cast<int>(turnTexts.size()))
    lines.assign(turnTexts.begin() + turnTextsSeen, turnTexts.end());
  turnTextsSeen = static_cast<int>(turnTexts.size());
  const std::string transcript = ruvoTurnTranscript(lines);
  if (labRecording) detach(labStudentReplyTo(transcript));
  if (onTurnOver) onTurnOver();
}

// Sends one identity at most: a fresh Google token if there is one, otherwise the stored
// dremaToken. With neither, the session goes on and only the log tells.
async::Task<void> AppState::forwardDremaIdentity() {
  std::string google;
  try {
    google = co_await guard(authGoogleFreshIdToken());
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
    google.clear();  // a failure counts as no token
  }
  auto* t = transport();
  if (t == nullptr) co_return;
  if (!google.empty()) {
    t->sendControl(tutor::authGooglePacket(google));
  } else if (dremaToken && !dremaToken->empty()) {
    t->sendControl(tutor::authDremaPacket(*dremaToken));
  } else {
    printLine("[Ruvo] no identity to forward — progress and session continuation are off for this session");
  }
}

// True while the last chat entry is the user's own and not an attachment, the tutor isn't speaking
// and the turn isn't folded. Derived on each call, so there is no flag to keep in step.
bool AppState::ruvoThinking() const {
  if (!ruvoConnected || chat.empty()) return false;
  const auto& last = chat.back();
  return last.isUser && !last.isAttachment && !agentSpeakingSteady() && !turnFolded;
}

void AppState::ruvoSurfaceQuietly(std::optional<std::string> surface) {
  if (surface == ruvoSurface) return;
  ruvoSurface = std::move(surface);
  if (ruvoConnected || ruvoConnecting) {
    // Raised before the disconnect, so it is already set for whatever the disconnect sets off;
    // ruvoConnectAwait then leaves out the greeting.
    surfaceSwitch = true;
    ruvoDisconnect();
  }
}

void AppState::setRuvoSurface(std::optional<std::string> surface) {
  if (surface == ruvoSurface) return;
  ruvoSurfaceQuietly(std::move(surface));
  notifyListeners();
}

void AppState::setVoiceNote(bool on) {
  if (on == voiceNote) return;
  voiceNote = on;
  notifyListeners();
}

// Connects the audio events to this state. The shared helper is copied into each hook, because the
// hooks outlive this function and a reference to the local would dangle.
void AppState::installRuvoAudioHooks() {
  auto& a = *audio;
  // A clip starting or ending: the flag, the time of the change, and the 1200 ms settle notice.
  auto audioChange = [this](bool& flag, bool on) {
    flag = on;
    lastAudioChange = scheduler_.monotonicNow();
    if (on)
      settleTimer_.cancel();
    else
      settleTimer_.start(async::Millis(1200), life_.bind([this] { notifyListeners(); }));
  };
  a.onTtsStart = life_.bind([this, audioChange] {
    audioChange(ruvoSpeaking, true);
    // Only the tutor's speech moves the prompt timers; onClipStart leaves them alone. The end is
    // reported through onPromptSpeechStopped and not through onTtsEnd.
    promptSpeechStarted();
    notifyListeners();
  });
  a.onTtsEnd = life_.bind([this, audioChange] {
    audioChange(ruvoSpeaking, false);
    notifyListeners();
  });
  a.onClipStart = life_.bind([this, audioChange] {
    audioChange(clipPlaying, true);
    notifyListeners();
  });
  a.onClipEnd = life_.bind([this, audioChange] {
    audioChange(clipPlaying, false);
    notifyListeners();
  });
  a.onLine = life_.bind([this](const std::string& line) {
    // A blank line is ignored, so narrationLine keeps the last real text.
    if (trimmed(line).empty()) return;
    narrationLine = line;
    notifyListeners();
  });
  a.onPromptSpeechStopped = life_.bind([this] { promptSpeechStopped(); });
  a.onDrained = life_.bind([this] { drainAfterSpeech(); });
  a.onMicAutoStop = life_.bind([this] {
    if (auto* t = transport()) t->closeMic();
  });
  a.onMicHeardNothing = life_.bind([this] {
    if (auto* t = transport()) t->closeMic();
    // Stays set until ruvoToggleMic is next called with the microphone closed.
    micHeardNothing = true;
    notifyListeners();
  });
}

}  // namespace plumo::app
