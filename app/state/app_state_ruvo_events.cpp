// AppStateRuvoEvents: the tutor's event queue turned into state. The 50 ms poller drains the queue
// until empty and notifies once; a failure while one event is handled is logged with its case and
// the drain goes on.
#include <nlohmann/json.hpp>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/state/app_state.h"
#include "app/state/app_state_ruvo.h"
#include "app/state/state_tasks.h"
#include "tutor/client/engine_ruvo_transport.h"

namespace plumo::app {

namespace {

// Inherits the call operators of all the lambdas handed to it, so std::visit in handleRuvoEvent
// picks one by event type. An event type that no lambda accepts fails to compile instead of being
// ignored at run time.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The names are picked by the variant's index, so their order must follow the alternatives of
// RuvoEventDto, and a new alternative needs a name at the same position.
const char* caseName(const bridge::RuvoEventDto& e) {
  static constexpr const char* kNames[] = {"connected", "disconnected", "tutorResponse", "transcript", "control",
                                           "micStarted", "micStopped", "ttsAudio", "wbStep", "wbAudio"};
  return kNames[e.index()];
}

// A text shorter than the prefix compares unequal, so short and empty texts need no length check
// first.
bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }
bool contains(const std::string& s, std::string_view p) { return s.find(p) != std::string::npos; }

// The object a control text decodes to; none for anything else.
std::optional<nlohmann::json> objectOf(const std::string& text) {
  try {
    // Malformed text throws here and ends as none, while valid JSON such as [1] parses but fails
    // the object test.
    auto j = nlohmann::json::parse(text);
    if (j.is_object()) return j;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

bool typeIs(const nlohmann::json& j, std::string_view type) {
  auto t = j.find("type");
  // The is_string test comes before get, which would throw on a numeric or null type.
  return t != j.end() && t->is_string() && t->get<std::string>() == type;
}

bool isBoardCard(const ChatMessage& m) { return m.boardToMs.has_value(); }

}  // namespace

bool ruvoSaidIsNew(const std::vector<ChatMessage>& chat, const std::string& text,
                   const std::vector<std::string>& turnTexts) {
  // Both sides are compared trimmed, so "Hi " repeats "Hi". A line is refused when blank, when
  // already among this turn's texts, or when it equals a tutor message at the very end of the
  // chat. An older match further up does not count.
  const std::string t = trimmed(text);
  if (t.empty()) return false;
  for (const auto& line : turnTexts)
    if (trimmed(line) == t) return false;
  if (!chat.empty() && !chat.back().isUser) return trimmed(chat.back().text) != t;
  return true;
}

void foldTurnIntoCaption(std::vector<ChatMessage>& chat) {
  // Walks back from the end and stops at the first user message or board card. For user, "A", "B"
  // it stops at index 1, and the chat becomes user plus one message with captions A and B and the
  // text "B".
  size_t first = chat.size();
  while (first > 0 && !chat[first - 1].isUser && !isBoardCard(chat[first - 1])) --first;
  if (first == chat.size()) return;
  std::vector<std::string> lines;
  for (size_t i = first; i < chat.size(); ++i) {
    const auto& m = chat[i];
    // A message folded earlier gives all its captions rather than its text, which holds just the
    // last of them. Captions A, B followed by a plain "C" thus become A, B, C.
    if (m.captions.empty())
      lines.push_back(m.text);
    else
      lines.insert(lines.end(), m.captions.begin(), m.captions.end());
  }
  if (lines.empty()) return;
  // The first message of the run survives with its other fields, and the rest go. The lines were
  // copied out beforehand, so erasing loses none of them.
  chat.erase(chat.begin() + static_cast<std::ptrdiff_t>(first) + 1, chat.end());
  chat[first].captions = lines;
  chat[first].text = lines.back();
}

std::optional<std::string> ruvoTurnOverReason(const std::string& action) {
  // The brace must be the very first character: a control with leading white space is not taken as
  // a turn over, even if it would parse.
  if (!startsWith(action, "{")) return std::nullopt;
  auto j = objectOf(action);
  if (!j || !typeIs(*j, "turn_over")) return std::nullopt;
  auto r = j->find("reason");
  // A missing, null or blank reason becomes "ended", so a turn_over control gives a non-empty
  // reason in every case. A reason that is not a string is turned into text first.
  std::string reason = r == j->end() || r->is_null() ? "" : trimmed(jsonText(*r));
  return reason.empty() ? "ended" : reason;
}

std::string anchorsFrame(const std::map<std::string, std::string>& blocks) {
  // Starts as an explicit object so that an empty map is sent as {} and not as null. The ordered
  // type keeps "type" ahead of "blocks".
  nlohmann::ordered_json b = nlohmann::ordered_json::object();
  for (const auto& [id, text] : blocks) b[id] = text;
  // With the replace handler, invalid UTF-8 in a block's text becomes a replacement character. The
  // default handler would throw and no frame would be made.
  return nlohmann::ordered_json{{"type", "anchors"}, {"blocks", b}}.dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void AppState::drainRuvoEvents() {
  if (!transportReady_) return;
  bool any = false;
  // Held for the whole drain, so that a burst of events leads to the single notifyListeners call
  // at the end. It must be cleared again before that call.
  deferNotify_ = true;
  while (true) {
    std::optional<bridge::RuvoEventDto> event;
    try {
      event = ruvoPollEvent();
    } catch (const std::exception& e) {
      printLine(std::string("[Ruvo] event poll failed: ") + e.what());
      // A failed poll ends this drain only. Events handled before it are still announced below.
      break;
    }
    if (!event) break;
    // Set before the event is handled, because a handler that throws may already have changed some
    // state the screens show.
    any = true;
    try {
      handleRuvoEvent(*event);
    } catch (const std::exception& e) {
      printLine(std::string("[Ruvo] ") + caseName(*event) + " event failed: " + e.what());
    }
  }
  deferNotify_ = false;
  notifyPending_ = false;
  if (any) notifyListeners();
}

void AppState::sendVoiceGenderPrefs() {
  if (auto* t = transport()) t->sendContext(tutor::voicePrefsPacket(voiceGender));
}

void AppState::noteRuvoSaid(const std::string& text) {
  // This test also guarantees that the trimmed text below is not empty.
  if (!ruvoSaidIsNew(chat, text, turnTexts)) return;
  const std::string t = trimmed(text);
  // Once the turn is folded, a new line joins the caption message at the end of the chat, and the
  // message's text follows the newest caption: captions A, B plus "C" give A, B, C with the text
  // "C". A user message or board card at the end prevents joining.
  if (turnFolded && !chat.empty()) {
    auto& last = chat.back();
    if (!last.isUser && !isBoardCard(last) && !last.captions.empty()) {
      last.captions.push_back(t);
      last.text = t;
      return;
    }
  }
  auto m = message(t, false);
  // In a folded turn even a lone line starts as a caption, so that the next one finds a non-empty
  // list to join.
  if (turnFolded) m.captions = {t};
  chat.push_back(std::move(m));
}

async::Task<void> AppState::startMicLogged() {
  try {
    co_await guard(audio->startMic());
  } catch (const async::TaskCancelled&) {
    // Cancellation has to travel on so that the task ends as cancelled. Other failures stop here
    // with a log line, since the caller detaches the task and does not look at its result.
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[RuvoAudio] startMic error: ") + e.what());
  }
}

// Loads one board chunk after the one before it has finished, which keeps chunks in the order
// their events arrived. The arguments are taken by value because the coroutine can outlive the
// event. A failed predecessor is passed over, as its own link has already dealt with the failure.
async::Task<void> AppState::chainBoardChunk(async::Task<void> previous, uint32_t step, std::vector<uint8_t> wbc) {
  try {
    co_await guard(std::move(previous));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (...) {
  }
  std::string failure;
  try {
    // The shaping text is taken when the load begins, not when the step arrived.
    std::string shaping = ruvoTakeShaping(step);
    co_await guard(loadOscalChunk(std::move(wbc), std::move(shaping)));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) printLine("[Ruvo] wb chunk failed: " + failure);
}

void AppState::handleRuvoEvent(const bridge::RuvoEventDto& event) {
  std::visit(
      Overloaded{
          [&](const bridge::RuvoConnected&) {
            ruvoConnected = true;
            // Per-connection state starts afresh, before the packets below go out.
            sentAnchors.clear();
            boardChunkLoaded = false;
            detach(syncWakeListening());
            // A connection made for a surface switch gets no greeting. The flag is cleared here,
            // so it covers one connection only.
            if (!surfaceSwitch) startAvatarGreeting();
            surfaceSwitch = false;
            if (connectWaiter) {
              // The waiter is completed with true here and with false on disconnect, and dropped
              // at once so that neither event can complete it a second time.
              connectWaiter->complete(true);
              connectWaiter.reset();
            }
            detach(forwardDremaIdentity());
            if (auto* t = transport()) {
              t->sendControl(tutor::setLanguagePacket(ruvoLanguage));
              sendVoiceGenderPrefs();
              t->sendControl(
                  tutor::wherePacket(currentNotebook ? currentNotebook->id : "", currentPage, ruvoSurface));
              // The session to resume is sent once and then forgotten, so a later reconnect does
              // not ask for it again. Without a transport it stays for the next connect.
              if (continuedSessionId && !continuedSessionId->empty()) {
                t->sendControl(tutor::resumePacket(*continuedSessionId));
                continuedSessionId.reset();
              }
            }
            auto sent = contextSentCounts.find(currentPage);
            // Compares the count kept for the current page with the strokes on it; a missing or
            // negative count is taken as 0. With 3 counted and 5 on the page a capture is
            // scheduled, with 5 and 5 none is.
            const size_t n = sent == contextSentCounts.end() ? 0 : static_cast<size_t>(std::max(sent->second, 0));
            auto page = strokesByPage.find(currentPage);
            const size_t m = page == strokesByPage.end() ? 0 : page->second.size();
            if (n < m) scheduleContextCapture(currentPage);
          },
          [&](const bridge::RuvoDisconnected&) {
            ruvoConnected = false;
            micOpen = false;
            detach(syncWakeListening());
            boardChunkLoaded = false;
            ruvoSpeaking = false;
            lastAudioChange.reset();
            clipPlaying = false;
            settleTimer_.cancel();
            // Lines of the turn that was cut off must not count as repeats in ruvoSaidIsNew after
            // a reconnect.
            turnTexts.clear();
            turnTextsSeen = 0;
            detach(audio->stopMic());
            audio->stopPlayback();
            clearSessionUi();
            if (connectWaiter) {
              // Ends the wait of a connection attempt that closed before it succeeded.
              connectWaiter->complete(false);
              connectWaiter.reset();
            }
          },
          [&](const bridge::RuvoTutorResponse& e) {
            // Asked before noteRuvoSaid, which puts the line at the end of the chat and would make
            // it look like a repeat. The subtitle is shown for repeats too.
            const bool isNew = ruvoSaidIsNew(chat, e.text, turnTexts);
            noteRuvoSaid(e.text);
            if (isNew) turnTexts.push_back(e.text);
            showSubtitle(e.text, async::Millis(readingTimeMs(e.text)));
          },
          [&](const bridge::RuvoTranscript& e) {
            chat.push_back(message(std::string(kSpokenMarker) + e.text, true));
            // The user's words begin a new turn. With the list empty and a user message last in
            // the chat, the tutor may say an earlier sentence again and have it shown.
            turnTexts.clear();
            turnTextsSeen = 0;
            boardStepsInTurn = 0;
            if (micOpen) ruvoToggleMic();
          },
          [&](const bridge::RuvoControl& e) { handleControl(e.action); },
          [&](const bridge::RuvoMicStarted&) {
            micOpen = true;
            detach(syncWakeListening());
            detach(startMicLogged());
          },
          [&](const bridge::RuvoMicStopped&) {
            micOpen = false;
            detach(audio->stopMic());
          },
          [&](const bridge::RuvoTtsAudio& e) { audio->enqueueTts(e.wav); },
          [&](const bridge::RuvoWbStep& e) {
            // Runs ahead of the bytecode test, so a lab recording also keeps steps that carry no
            // chunk.
            if (labRecording)
              labSteps.push_back({lab::clampedInt32(e.step), lab::clampedInt32(e.total), e.snippet, e.voiceover,
                                  e.durationMs, e.wbc});
            if (!e.wbc.empty()) {
              // The new task takes over the previous one and replaces it, so boardChain stands for
              // the end of the whole queue.
              boardChain = chainBoardChunk(std::move(boardChain), e.step, e.wbc);
              revealWhiteboard();
              noteBoardStep();
              if (chatBoardRecording) boardTurnOpen = true;
              // The first chunk of a recorded turn folds the tutor messages so far. The flag keeps
              // later chunks from folding again, and noteRuvoSaid appends the lines that follow.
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
              // Added after noteRuvoSaid, which would otherwise find the line in turnTexts and
              // refuse it.
              turnTexts.push_back(e.voiceover);
              showSubtitle(e.voiceover, async::Millis(e.durationMs >= 1 ? e.durationMs : readingTimeMs(e.voiceover)));
            }
          },
          [&](const bridge::RuvoWbAudio& e) {
            // Audio is matched to its step by number. A step without a stored length or line is
            // still played, with length 0 and an empty text.
            auto length = stepDurations.find(static_cast<int>(e.step));
            noteChatNarration(e.oggOpus, length == stepDurations.end() ? 0 : length->second);
            auto line = stepVoiceovers.find(static_cast<int>(e.step));
            audio->enqueueWbAudio(e.oggOpus, line == stepVoiceovers.end() ? "" : line->second);
          },
      },
      event);
}

// The tests run in order and a match normally returns, so their sequence decides who gets a
// control. The substring tests are a cheap filter ahead of parsing; the decoded type then decides.
void AppState::handleControl(const std::string& action) {
  // 1. transport status texts: kept and logged, then the other tests run
  if (startsWith(action, "ERR:") || startsWith(action, "DISC:")) {
    transportError = action;
    printLine("[Ruvo] transport: " + action);
  }
  // 2. dictation
  if (startsWith(action, "{") && contains(action, "\"dictation\"")) {
    if (auto j = objectOf(action); j && typeIs(*j, "dictation")) {
      auto t = j->find("text");
      // A dictation whose text is missing, blank or not a string is not consumed and goes on to
      // the tests below.
      if (t == j->end() || t->is_string()) {
        const std::string text = t == j->end() ? "" : trimmed(t->get<std::string>());
        if (!text.empty()) {
          if (onTranscript) onTranscript(text);
          // The call is a toggle, so it is made only while the microphone is open.
          if (micOpen) ruvoToggleMic();
          return;
        }
      }
    }
  }
  // 3-5. plain keywords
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
  // 6. turn over
  if (ruvoTurnOverReason(action)) {
    // Only the presence of a reason matters here; its wording is not passed on.
    onRuvoTurnOver();
    return;
  }
  // 7. comprehension check result
  if (startsWith(action, "{") && contains(action, "check_result")) {
    auto j = objectOf(action);
    if (!j || !typeIs(*j, "check_result")) return;
    BeatCheckResult r;
    auto c = j->find("correct");
    // Only a JSON true counts as correct. A missing field, a number or the string "true" gives
    // false.
    r.correct = c != j->end() && c->is_boolean() && c->get<bool>();
    if (auto res = j->find("resume"); res != j->end() && !res->is_null()) {
      // A resume value of the wrong type drops the whole result before beatCheck is touched.
      if (!res->is_string()) return;
      r.resume = res->get<std::string>();
    }
    beatCheck = r;
    notifyNow();
    return;
  }
  // 8. the tutor's session id
  if (startsWith(action, "{") && contains(action, "\"session\"")) {
    auto j = objectOf(action);
    if (!j || !typeIs(*j, "session")) return;
    auto id = j->find("id");
    noteTutorSessionId(id == j->end() || id->is_null() ? "" : jsonText(*id));
    return;
  }
  // 9-10. tutor marks
  if (auto anchor = TutorMark::clearedAnchor(action)) {
    clearTutorMarks(*anchor);
    return;
  }
  if (auto mark = TutorMark::tryParse(action)) {
    addTutorMark(*mark);
    return;
  }
  // 11. turn closing
  if (startsWith(action, "{") && contains(action, "turn_closing")) {
    auto j = objectOf(action);
    if (!j) return;
    if (typeIs(*j, "turn_closing")) {
      auto r = j->find("remaining_ms");
      int ms = 0;
      if (r != j->end()) {
        if (!r->is_number()) return;
        // Fractions are rounded, so 1499.6 becomes 1500. A missing field means 0, and a value that
        // is not a number drops the control.
        ms = static_cast<int>(std::lround(r->get<double>()));
      }
      audio->applyServerClosing(ms);
    } else if (typeIs(*j, "turn_closing_cancel")) {
      audio->clearServerClosing();
    }
    return;
  }
  // 12. a prompt
  if (auto p = RuvoPrompt::tryParse(action)) {
    prompt = std::move(*p);
    armPromptReveal();
    if (labRecording) detach(labStudentAnswerPrompt());
  }
}

}  // namespace plumo::app
