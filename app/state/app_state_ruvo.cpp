// AppStateRuvo: connecting (stored token or guest sign-in), the connection wait, typed lines,
// prompt answers and reveal, the microphone toggle, turn reports and the identity forward.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"
#include "tutor/client/engine_ruvo_transport.h"

namespace plumo::app {
namespace {
const tutor::EngineRuvoTransport& transport() { return tutor::EngineRuvoTransport::shared(); }


// A JSON member as text: strings as they stand, anything else in its JSON form.
std::string asText(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

// ---- value helpers ----

std::string trimmedText(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

async::Task<bool> ConnectWaiter::wait() {
  if (done_) return async::ready(result_);
  auto [task, done] = async::makePending<bool>();
  waiters_.push_back(done);
  return std::move(task);
}

void ConnectWaiter::complete(bool connected) {
  if (done_) return;
  done_ = true;
  result_ = connected;
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& w : waiters) w.resolve(connected);
}

void BoardChain::append(Step step) {
  queue_.push_back(std::move(step));
  if (!running_) detach(run());
}

void BoardChain::reset() {
  queue_.clear();
  ++*generation_;
}

async::Task<void> BoardChain::run() {
  running_ = true;
  auto generation = generation_;
  const int mine = *generation;
  while (!queue_.empty() && *generation == mine) {
    Step step = std::move(queue_.front());
    queue_.erase(queue_.begin());
    try {
      co_await step();
    } catch (const std::exception& e) {
      printLine(std::string("[Ruvo] wb chunk failed: ") + e.what());
    }
    if (generation.use_count() == 1) co_return;  // the chain is gone with its state
  }
  if (generation.use_count() > 1) running_ = false;
}

std::optional<RuvoPrompt> RuvoPrompt::tryParse(const std::string& text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (...) {
    return std::nullopt;
  }
  if (!j.is_object() || j.value("type", nlohmann::json()) != "prompt") return std::nullopt;
  RuvoPrompt p;
  if (j.contains("choices")) {
    if (!j["choices"].is_array()) return std::nullopt;
    for (const auto& c : j["choices"]) p.choices.push_back(asText(c));
  }
  if (p.choices.empty()) return std::nullopt;
  if (j.contains("promptId")) p.promptId = asText(j["promptId"]);
  if (j.contains("kind")) p.kind = asText(j["kind"]);
  if (j.contains("question")) p.question = asText(j["question"]);
  return p;
}

async::Millis readingTime(const std::string& text) {
  std::string t = trimmedText(text);
  size_t words = 1;
  for (size_t i = 0; i < t.size(); ++i)
    if (std::isspace(static_cast<unsigned char>(t[i])) && (i == 0 || !std::isspace(static_cast<unsigned char>(t[i - 1]))))
      ++words;
  auto ms = static_cast<long>(std::lround(static_cast<double>(words) / 3.0 * 1000.0));
  return async::Millis(std::clamp(ms, 2000L, 30000L));
}

bool ruvoSaidIsNew(const std::vector<ChatMessage>& chat, const std::string& text,
                   const std::vector<std::string>& turnTexts) {
  std::string t = trimmedText(text);
  if (t.empty()) return false;
  for (const auto& line : turnTexts)
    if (trimmedText(line) == t) return false;
  if (!chat.empty() && !chat.back().isUser) return trimmedText(chat.back().text) != t;
  return true;
}

void foldTurnIntoCaption(std::vector<ChatMessage>& chat) {
  size_t first = chat.size();
  while (first > 0 && !chat[first - 1].isUser && !chat[first - 1].boardToMs) --first;
  if (first == chat.size()) return;
  std::vector<std::string> lines;
  for (size_t i = first; i < chat.size(); ++i) {
    if (chat[i].captions.empty()) {
      lines.push_back(chat[i].text);
    } else {
      lines.insert(lines.end(), chat[i].captions.begin(), chat[i].captions.end());
    }
  }
  if (lines.empty()) return;
  chat.erase(chat.begin() + static_cast<long>(first) + 1, chat.end());
  chat[first].captions = lines;
  chat[first].text = lines.back();
}

std::optional<std::string> ruvoTurnOverReason(const std::string& action) {
  if (action.empty() || action[0] != '{') return std::nullopt;
  try {
    auto j = nlohmann::json::parse(action);
    if (!j.is_object() || j.value("type", nlohmann::json()) != "turn_over") return std::nullopt;
    std::string reason = j.contains("reason") && !j["reason"].is_null() ? trimmedText(asText(j["reason"])) : "";
    return reason.empty() ? "ended" : reason;
  } catch (...) {
    return std::nullopt;
  }
}

std::string ruvoTurnTranscript(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    std::string t = trimmedText(l);
    if (t.empty()) continue;
    if (!out.empty()) out += '\n';
    out += t;
  }
  return out;
}

// ---- connecting ----

async::Task<bool> AppState::ruvoConnectAwait(bool greet) {
  if (ruvoConnected) co_return true;
  ruvoUnreachable = false;
  co_await guard(ruvoConnect(greet && !surfaceSwitch));
  bool ok = co_await guard(awaitConnect(async::Millis(12000)));
  if (!ok) {
    ruvoUnreachable = true;
    notifyListeners();
  }
  co_return ok;
}

async::Task<void> AppState::ruvoConnect(bool greet) {
  ruvoConnecting = true;
  ruvoEndpoint = serviceBases().tutorService;
  if (!connectWaiter) connectWaiter = std::make_shared<ConnectWaiter>();
  notifyListeners();
  try {
    std::optional<std::string> token = authLoadToken();
    if (!token) token = co_await guard(guestAuth());
    printLine("[Ruvo] connect addr=" + *ruvoEndpoint + " gender=" + voiceGender + " greet=" + (greet ? "true" : "false") +
              " auth=" + (token ? "yes" : "none"));
    transport().connect(*ruvoEndpoint, token, greet, ruvoLanguage, voiceGender);
  } catch (...) {
    ruvoConnecting = false;
    notifyListeners();
    throw;
  }
  ruvoConnecting = false;
  notifyListeners();
}

async::Task<std::optional<std::string>> AppState::guestAuth() {
  printLine("[Auth] no token — starting guest PoW auth");
  try {
    auto challenge = co_await guard(authFetchChallenge());
    auto nonce = co_await guard(authSolvePow(challenge.challenge, challenge.bits));
    auto result = co_await guard(authAnon(challenge.suggestedUid, challenge.suggestedName, challenge.challenge, nonce));
    authSaveToken(result.token);
    user = result.user;
    notifyListeners();
    printLine("[Auth] guest token acquired uid=" + result.user.uid);
    co_return result.token;
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[Auth] guest auth failed: ") + e.what());
  }
  co_return std::nullopt;
}

async::Task<bool> AppState::awaitConnect(async::Millis timeout) {
  if (ruvoConnected) return async::ready(true);
  if (!connectWaiter) connectWaiter = std::make_shared<ConnectWaiter>();
  auto waiter = connectWaiter;
  scheduler_.schedule(timeout, [waiter] { waiter->complete(false); });
  return waiter->wait();
}

void AppState::ruvoDisconnect() {
  printLine("[Ruvo] disconnect");
  if (audio) audio->stopPlayback();
  clearSessionUi();
  transport().disconnect();
}

void AppState::clearSessionUi() {
  subtitleTimer_.cancel();
  subtitleVisible = false;
  tutorMarks.clear();
  tutorMarkTimers.clear();
  ruvoSessionId.reset();
  prompt.reset();
  clearPromptReveal();
  if (!openedSession) stopOscal();
  whiteboardVisible = false;
  whiteboardCollapsed = false;
  notifyListeners();
}

// ---- prompt ----

void AppState::armPromptReveal() {
  promptRevealTimer.cancel();
  promptRevealed = false;
  promptRevealTimer.start(async::Millis(ruvoSpeaking ? 32000 : 2000), life_.bind([this] { revealPrompt(); }));
}

void AppState::revealPrompt() {
  promptRevealTimer.cancel();
  promptSpeechTimer.cancel();
  if (!prompt || promptRevealed) return;
  promptRevealed = true;
  notifyListeners();
}

void AppState::clearPromptReveal() {
  promptRevealTimer.cancel();
  promptSpeechTimer.cancel();
  promptRevealed = false;
}

void AppState::promptSpeechStopped() {
  if (!prompt || promptRevealed) return;
  promptSpeechTimer.start(async::Millis(700), life_.bind([this] { revealPrompt(); }));
}

void AppState::answerPrompt(int index) {
  if (!prompt || index < 0 || index >= static_cast<int>(prompt->choices.size())) return;
  const std::string choice = prompt->choices[static_cast<size_t>(index)];
  transport().sendControl(tutor::answerPacket(prompt->promptId, choice, index));
  if (prompt->promptId == "learning_style") learningChoice = choice;
  chat.push_back(ChatMessage::line(choice, true, nowMillis()));
  prompt.reset();
  clearPromptReveal();
  if (audio) audio->stopPlayback();
  ruvoSpeaking = false;
  hideSubtitle();
}

// ---- lines, microphone, turns ----

void AppState::ruvoSendText(const std::string& text) {
  cancelTurnSettle();
  chat.push_back(ChatMessage::line(text, true, nowMillis()));
  turnTexts.clear();
  turnTextsSeen = 0;
  boardStepsInTurn = 0;
  transport().sendText(text);
  notifyListeners();
}

void AppState::ruvoToggleMic() {
  if (!micOpen) micHeardNothing = false;
  transport().sendControl(tutor::dictationPacket(voiceNote));
  if (micOpen) {
    transport().closeMic();
  } else {
    transport().openMic();
  }
}

async::Task<bool> AppState::ruvoStartTalking() {
  if (ruvoConnected) co_return true;
  if (!co_await guard(ruvoConnectAwait(true))) co_return false;
  co_await guard(awaitAgentIdle());
  if (ruvoConnected && !micOpen) ruvoToggleMic();
  co_return true;
}

async::Task<void> AppState::awaitAgentIdle(async::Millis grace) {
  const auto start = scheduler_.monotonicNow();
  bool heard = ruvoSpeaking;
  std::optional<async::Millis> quietSince;
  if (!heard) quietSince = start;
  for (;;) {
    co_await guard(async::delay(async::Millis(100), scheduler_));
    if (!ruvoConnected) co_return;
    const auto now = scheduler_.monotonicNow();
    if (ruvoSpeaking) {
      heard = true;
      quietSince.reset();
    } else if (!quietSince) {
      quietSince = now;
    }
    if (now - start >= async::Millis(90000)) co_return;
    if (!ruvoSpeaking) {
      if (!heard && now - start >= grace) co_return;
      if (heard && now - *quietSince >= async::Millis(900)) co_return;
    }
  }
}

void AppState::ruvoMarkPassageAsk() { transport().sendControl(tutor::passageAskPacket()); }

void AppState::micExtendTurn() {
  if (audio) audio->extendTurn();
  transport().sendControl(tutor::kKeepListeningPacket);
}

void AppState::onRuvoTurnOver() {
  std::vector<std::string> lines;
  if (turnTextsSeen < static_cast<int>(turnTexts.size()))
    lines.assign(turnTexts.begin() + turnTextsSeen, turnTexts.end());
  turnTextsSeen = static_cast<int>(turnTexts.size());
  const std::string transcript = ruvoTurnTranscript(lines);
  if (labRecording) logMissing("lab student reply");
  if (onTurnOver) onTurnOver();
}

async::Task<void> AppState::forwardDremaIdentity() {
  std::optional<std::string> google;
  try {
    google = co_await guard(authGoogleFreshIdToken());
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception&) {
    google.reset();  // no fresh token: fall back to the learning-service token
  }
  if (google && !google->empty()) {
    transport().sendControl(tutor::authPacket("google_token", *google));
  } else if (dremaToken && !dremaToken->empty()) {
    transport().sendControl(tutor::authPacket("drema_token", *dremaToken));
  } else {
    printLine("[Ruvo] no identity to forward — progress and session continuation are off for this session");
  }
}

void AppState::ruvoSendAnchors(const std::map<std::string, std::string>& blocks) {
  transport().sendControl(tutor::anchorsPacket(blocks));
  for (const auto& [id, text] : blocks) sentAnchors.insert(id);
}

void AppState::sendLessonText(const std::string& text) {
  if (!ruvoConnected || trimmedText(text).empty()) return;
  transport().sendContext(tutor::textContextPacket(text));
}

// ---- audio hooks ----

void AppState::installRuvoAudio(std::unique_ptr<tutor::RuvoAudio> made) {
  auto bind = [this](auto f) { return life_.bind(std::move(f)); };
  made->onTtsStart = bind([this] { onSpeechClip(true); });
  made->onTtsEnd = bind([this] { onSpeechClip(false); });
  made->onClipStart = bind([this] { onAnyClip(true); });
  made->onClipEnd = bind([this] { onAnyClip(false); });
  made->onLine = bind([this](const std::string& line) { onClipLine(line); });
  made->onPromptSpeechStopped = bind([this] { promptSpeechStopped(); });
  made->onDrained = bind([this] { drainAfterSpeech(); });
  made->onMicAutoStop = bind([this] { onMicStoppedItself(false); });
  made->onMicHeardNothing = bind([this] { onMicStoppedItself(true); });
  ruvoAudio = made.get();
  audio = std::move(made);
}

void AppState::onSpeechClip(bool started) {
  ruvoSpeaking = started;
  lastAudioChange = scheduler_.monotonicNow();
  settleTimer.cancel();
  if (started) {
    if (prompt && !promptRevealed) {
      promptRevealTimer.start(async::Millis(32000), life_.bind([this] { revealPrompt(); }));
    }
  } else {
    settleTimer.start(async::Millis(1200), life_.bind([this] { notifyListeners(); }));
  }
  notifyListeners();
}

void AppState::onAnyClip(bool started) {
  clipPlaying = started;
  lastAudioChange = scheduler_.monotonicNow();
  settleTimer.cancel();
  if (!started) settleTimer.start(async::Millis(1200), life_.bind([this] { notifyListeners(); }));
  notifyListeners();
}

void AppState::onClipLine(const std::string& line) {
  if (trimmedText(line).empty()) return;
  narrationLine = line;
  notifyListeners();
}

void AppState::drainAfterSpeech() {
  if (afterSpeechCallbacks.empty()) return;
  auto callbacks = std::move(afterSpeechCallbacks);
  afterSpeechCallbacks.clear();
  for (auto& c : callbacks) c();
}

void AppState::onMicStoppedItself(bool heardNothing) {
  transport().closeMic();
  if (!heardNothing) return;
  micHeardNothing = true;
  notifyListeners();
}

// ---- surface ----

void AppState::applyRuvoSurface(std::optional<std::string> surface) {
  ruvoSurface = std::move(surface);
  if (ruvoConnected || ruvoConnecting) {
    surfaceSwitch = true;
    ruvoDisconnect();
  }
}

void AppState::setRuvoSurface(std::optional<std::string> surface) {
  if (surface == ruvoSurface) return;
  applyRuvoSurface(std::move(surface));
  notifyListeners();
}

void AppState::ruvoSurfaceQuietly(std::optional<std::string> surface) {
  if (surface == ruvoSurface) return;
  applyRuvoSurface(std::move(surface));
}

bool AppState::ruvoThinking() const {
  return ruvoConnected && !chat.empty() && chat.back().isUser && !chat.back().isAttachment && !agentSpeakingSteady() &&
         !turnFolded;
}

}  // namespace plumo::app
