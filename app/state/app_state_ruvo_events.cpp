// AppStateRuvoEvents: the tutor's event queue turned into state. The 50 ms poller drains the
// queue whole each tick and notifies once; one event that fails is logged with its case and the
// rest still apply. No line logged here carries a packet's text.
#include <nlohmann/json.hpp>

#include "app/bridge/engine_calls.h"
#include "app/bridge/record_text.h"
#include "app/log/log.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"
#include "tutor/client/engine_ruvo_transport.h"

namespace plumo::app {
namespace {
const tutor::EngineRuvoTransport& transport() { return tutor::EngineRuvoTransport::shared(); }

const char* caseName(const bridge::RuvoEventDto& e) {
  static const char* names[] = {"connected", "disconnected", "tutorResponse", "transcript", "control",
                                "micStarted", "micStopped",  "ttsAudio",      "wbStep",     "wbAudio"};
  return names[e.index()];
}

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
bool contains(const std::string& s, const char* p) { return s.find(p) != std::string::npos; }


std::optional<nlohmann::json> objectOf(const std::string& text) {
  try {
    auto j = nlohmann::json::parse(text);
    if (j.is_object()) return j;
  } catch (...) {
  }
  return std::nullopt;
}

bool hasType(const nlohmann::json& j, const char* type) {
  auto it = j.find("type");
  return it != j.end() && it->is_string() && it->get<std::string>() == type;
}
}  // namespace

void AppState::drainRuvoEvents() {
  bool any = false;
  struct Hold {
    bool& flag;
    explicit Hold(bool& f) : flag(f) { flag = true; }
    ~Hold() { flag = false; }
  };
  {
  Hold hold(holdNotify_);
  for (;;) {
    std::optional<bridge::RuvoEventDto> event = pollRuvoEvent ? pollRuvoEvent() : ruvoPollEvent();
    if (!event) break;
    any = true;
    try {
      handleRuvoEvent(*event);
    } catch (const std::exception& e) {
      printLine(std::string("[Ruvo] event ") + caseName(*event) + " failed: " + e.what());
    } catch (...) {
      printLine(std::string("[Ruvo] event ") + caseName(*event) + " failed");
    }
  }
  }
  if (any) notifyListeners();
}

void AppState::sendVoiceGenderPrefs() { transport().sendContext(tutor::voicePrefsPacket(voiceGender)); }

void AppState::noteRuvoSaid(const std::string& text) {
  if (!ruvoSaidIsNew(chat, text, turnTexts)) return;
  std::string t = trimmedText(text);
  if (turnFolded && !chat.empty() && !chat.back().isUser && !chat.back().boardToMs && !chat.back().captions.empty()) {
    chat.back().captions.push_back(t);
    chat.back().text = t;
    return;
  }
  ChatMessage m = ChatMessage::line(t, false, nowMillis());
  if (turnFolded) m.captions = {t};
  chat.push_back(std::move(m));
}

void AppState::handleRuvoEvent(const bridge::RuvoEventDto& event) {
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, bridge::RuvoConnected>) {
          ruvoConnected = true;
          sentAnchors.clear();
          boardChunkLoaded = false;
          logMissing("wake word re-evaluation");
          if (!surfaceSwitch) logMissing("avatar greeting");
          surfaceSwitch = false;
          if (connectWaiter) connectWaiter->complete(true);
          connectWaiter.reset();
          detach(forwardDremaIdentity());
          transport().sendControl(tutor::setLanguagePacket(ruvoLanguage));
          sendVoiceGenderPrefs();
          transport().sendControl(tutor::wherePacket(currentNotebook ? currentNotebook->id : "", currentPage, ruvoSurface));
          if (continuedSessionId && !continuedSessionId->empty()) {
            transport().sendControl(tutor::resumePacket(*continuedSessionId));
          }
          continuedSessionId.reset();
          auto sent = contextSentCounts.find(currentPage);
          auto page = strokesByPage.find(currentPage);
          const int n = sent == contextSentCounts.end() ? 0 : sent->second;
          const int m = page == strokesByPage.end() ? 0 : static_cast<int>(page->second.size());
          if (n < m) scheduleContextCapture(currentPage);
        } else if constexpr (std::is_same_v<E, bridge::RuvoDisconnected>) {
          ruvoConnected = false;
          micOpen = false;
          logMissing("wake word re-evaluation");
          boardChunkLoaded = false;
          ruvoSpeaking = false;
          lastAudioChange.reset();
          clipPlaying = false;
          settleTimer.cancel();
          turnTexts.clear();
          turnTextsSeen = 0;
          if (audio) {
            audio->stopMic();
            audio->stopPlayback();
          }
          clearSessionUi();
          if (connectWaiter) connectWaiter->complete(false);
          connectWaiter.reset();
        } else if constexpr (std::is_same_v<E, bridge::RuvoTutorResponse>) {
          const bool isNew = ruvoSaidIsNew(chat, e.text, turnTexts);
          noteRuvoSaid(e.text);
          if (isNew) turnTexts.push_back(e.text);
          showSubtitle(e.text, readingTime(e.text));
        } else if constexpr (std::is_same_v<E, bridge::RuvoTranscript>) {
          chat.push_back(ChatMessage::line("\xF0\x9F\x8E\xA4 " + e.text, true, nowMillis()));
          turnTexts.clear();
          turnTextsSeen = 0;
          boardStepsInTurn = 0;
          if (micOpen) ruvoToggleMic();
        } else if constexpr (std::is_same_v<E, bridge::RuvoControl>) {
          handleControl(e.action);
        } else if constexpr (std::is_same_v<E, bridge::RuvoMicStarted>) {
          micOpen = true;
          logMissing("wake word re-evaluation");
          if (audio) {
            detach([](tutor::TutorAudio* mic) -> async::Task<void> {
              try {
                co_await mic->startMic();
              } catch (const async::TaskCancelled&) {
                throw;
              } catch (const std::exception& err) {
                printLine(std::string("[RuvoAudio] startMic error: ") + err.what());
              }
            }(audio.get()));
          }
        } else if constexpr (std::is_same_v<E, bridge::RuvoMicStopped>) {
          micOpen = false;
          if (audio) audio->stopMic();
        } else if constexpr (std::is_same_v<E, bridge::RuvoTtsAudio>) {
          if (audio) audio->enqueueTts(e.wav);
        } else if constexpr (std::is_same_v<E, bridge::RuvoWbStep>) {
          if (labRecording) logMissing("lab step recording");
          if (!e.wbc.empty()) {
            const uint32_t step = e.step;
            auto bytes = e.wbc;
            boardChain.append([this, step, bytes]() -> async::Task<void> {
              std::string shaping = ruvoTakeShaping(step);
              co_await guard(loadOscalChunk(bytes, std::move(shaping)));
            });
            revealWhiteboard();
            noteBoardStep();
            if (chatBoardRecording && !turnFolded) {
              turnFolded = true;
              foldTurnIntoCaption(chat);
            }
          } else {
            printLine("[Ruvo] wb step " + std::to_string(e.step) +
                      ": no bytecode chunk — skipped (is the backend emitting WbMeta.wbc?)");
          }
          if (!e.voiceover.empty()) {
            rememberStepVoiceover(static_cast<int>(e.step), e.voiceover, e.durationMs);
            noteRuvoSaid(e.voiceover);
            turnTexts.push_back(e.voiceover);
            showSubtitle(e.voiceover, e.durationMs >= 1 ? async::Millis(e.durationMs) : readingTime(e.voiceover));
          }
        } else if constexpr (std::is_same_v<E, bridge::RuvoWbAudio>) {
          logMissing("chat narration clips");
          auto line = stepVoiceovers.find(static_cast<int>(e.step));
          if (audio) audio->enqueueWbAudio(e.oggOpus, line == stepVoiceovers.end() ? "" : line->second);
        }
      },
      event);
}

void AppState::handleControl(const std::string& action) {
  // 1. transport status texts of the engine
  if (startsWith(action, "ERR:") || startsWith(action, "DISC:")) {
    transportError = action;
    printLine("[Ruvo] transport: " + action);
  }
  const bool object = startsWith(action, "{");
  // 2. dictation
  if (object && contains(action, "\"dictation\"")) {
    if (auto j = objectOf(action); j && hasType(*j, "dictation")) {
      auto text = j->find("text");
      std::string t = text != j->end() && text->is_string() ? trimmedText(text->get<std::string>()) : "";
      if (!t.empty()) {
        if (onTranscript) onTranscript(t);
        if (micOpen) ruvoToggleMic();
        return;
      }
    }
  }
  if (action == "interruptSpeech") {
    ruvoSpeaking = false;
    return;
  }
  if (action == "wb_hide" || action == "whiteboard_hide") {
    collapseWhiteboard();
    return;
  }
  if (action == "wb_show" || action == "whiteboard_show") {
    revealWhiteboard();
    return;
  }
  if (ruvoTurnOverReason(action)) {
    onRuvoTurnOver();
    return;
  }
  if (object && contains(action, "check_result")) {
    if (auto j = objectOf(action); j && hasType(*j, "check_result")) {
      auto resume = j->find("resume");
      if (resume == j->end() || resume->is_null() || resume->is_string()) {
        BeatCheckResult r;
        auto correct = j->find("correct");
        r.correct = correct != j->end() && correct->is_boolean() && correct->get<bool>();
        if (resume != j->end() && resume->is_string()) r.resume = resume->get<std::string>();
        beatCheck = r;
        notifyListeners();
      }
    }
    return;
  }
  if (object && contains(action, "\"session\"")) {
    if (auto j = objectOf(action); j && hasType(*j, "session")) logMissing("tutor session id");
    return;
  }
  if (auto anchor = TutorMark::clearedAnchor(action)) {
    clearTutorMarks(*anchor);
    return;
  }
  if (auto mark = TutorMark::tryParse(action)) {
    addTutorMark(*mark);
    return;
  }
  if (object && contains(action, "turn_closing")) {
    if (auto j = objectOf(action)) {
      if (hasType(*j, "turn_closing")) {
        auto ms = j->find("remaining_ms");
        int remaining = ms != j->end() && ms->is_number() ? static_cast<int>(std::lround(ms->get<double>())) : 0;
        if (audio) audio->applyServerClosing(remaining);
      } else if (hasType(*j, "turn_closing_cancel")) {
        if (audio) audio->clearServerClosing();
      }
    }
    return;
  }
  if (auto p = RuvoPrompt::tryParse(action)) {
    prompt = std::move(*p);
    armPromptReveal();
    if (labRecording) logMissing("lab student answer");
  }
}

}  // namespace plumo::app
