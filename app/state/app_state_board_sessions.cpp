// AppStateBoardSessions: recording the tutor's whiteboards so they can be watched again. A page
// board is saved into the notebook 3 s after its last new command and once more when the board
// stops, always as one row; a chat board collects a conversation's turns with their narration
// clips, and the conversation store turns each turn into a card.
#include <cmath>
#include <cstdio>

#include "app/bridge/engine_calls.h"
#include "app/log/log.h"
#include "app/state/app_state.h"
#include "app/state/state_tasks.h"
#include "base/text/trim.h"

namespace plumo::app {

namespace {

constexpr async::Millis kBoardSaveDelay{3000};
constexpr double kPlaybackTail = 400;
constexpr std::string_view kMicMark = "\xF0\x9F\x8E\xA4 ";  // "🎤 "

// Where a page board's and a chat board's recordings both start: no steps and no row yet, the
// clock, the title, and the mode the student's learning choice asks for, which the board takes.
void startRecording(AppState& s, const std::string& title) {
  s.recordedSteps.clear();
  s.recordingSessionId.reset();
  s.recordingStartedAt = s.nowMillis();
  s.recordingTitle = title;
  s.recordingMode = tutor::boardModeFromLearningChoice(s.promptText);
  s.boardMode = s.recordingMode;
}

// The first `count` UTF-16 code units of UTF-8 text, and whether anything was cut.
std::pair<std::string, bool> firstUnits(const std::string& s, size_t count) {
  // Counts UTF-16 units while stepping by whole UTF-8 characters, so a cut never splits one. With
  // count 80 and 79 units used, a four-byte emoji needs two more, making 81, and is left out
  // whole.
  size_t units = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte alone, so the text must be valid UTF-8.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    size_t w = len == 4 ? 2 : 1;
    if (units + w > count) return {s.substr(0, i), true};
    units += w;
    i += len;
  }
  return {s, false};
}

tutor::BoardSession sessionWith(std::vector<tutor::TimedCmd> cmds) {
  tutor::BoardSession s;
  // The commands sit behind a shared pointer to const, so copies of a session share one list that
  // cannot change under them.
  s.cmds = std::make_shared<const std::vector<tutor::TimedCmd>>(std::move(cmds));
  return s;
}

// Takes milliseconds and rounds to whole microseconds, so 1.5 becomes 1500.
tutor::BoardTime boardTimeOf(double epochMs) {
  return tutor::BoardTime(std::chrono::microseconds(static_cast<int64_t>(std::llround(epochMs * 1000.0))));
}

// A lecture plays in time (and 400 ms past its end); a practice board shows at once.
void showSession(AppState& s, const tutor::BoardSession& session) {
  if (session.mode == BoardMode::lecture && !session.isEmpty()) {
    const double end = static_cast<double>(session.length().count()) + kPlaybackTail;
    // Both lambdas own what they capture, since the frame loop outlives this call. A session 5000
    // ms long plays until t reaches 5400.
    s.startOscalFrameLoop([session](double t) { return session.commandsAt(t); }, [end](double t) { return t >= end; });
  } else {
    s.drawCmds = session.drawCmds();
  }
}

// The pointer leads into boardSessionsByPage, whose lists are replaced on load, save and delete.
// Callers copy what they need before they wait or change anything.
const tutor::BoardSession* storedAt(const AppState& s, int page, int index) {
  auto it = s.boardSessionsByPage.find(page);
  if (it == s.boardSessionsByPage.end() || index < 0 || index >= static_cast<int>(it->second.size())) return nullptr;
  return &it->second[static_cast<size_t>(index)];
}

}  // namespace

// ---- page boards ----

async::Task<void> AppState::loadPageSessions(int page) {
  try {
    auto rows = co_await guard(storageLoadBoardSessions(static_cast<uint32_t>(page)));
    // Rows that do not decode are skipped, so an index counts entries in this list and not rows in
    // storage.
    std::vector<tutor::BoardSession> list;
    for (const auto& r : rows)
      if (auto s = tutor::BoardSession::decode(r.json, r.id)) list.push_back(std::move(*s));
    boardSessionsByPage[page] = std::move(list);
    notifyListeners();
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine("[board] could not load sessions for page " + std::to_string(page) + ": " + e.what());
  }
}

// Keeps recordedSteps parallel to drawCmds: entry i is the time at which command i was first seen.
// With 3 steps noted and 5 commands at t = 1200.4, entries 3 and 4 become 1200 and the earlier
// ones stay. A frame that adds no command schedules no save.
void AppState::noteBoardFrame(double t) {
  recordingAudioAt = t;
  if (!recordingPage && !chatBoardRecording) return;
  const size_t n = drawCmds.size();
  if (recordedSteps.size() >= n) return;
  recordedSteps.resize(n, static_cast<int>(std::lround(t)));
  if (recordingPage) scheduleBoardSessionSave();
}

void AppState::scheduleBoardSessionSave() {
  boardSaveTimer_.start(kBoardSaveDelay, life_.bind([this] { detach(saveBoardSession()); }));
}

void AppState::beginBoardRecording(int page, const std::string& title) {
  // Page and chat recordings share the steps, title, mode and start time, so only one may run. An
  // opened session blocks both, which keeps a replay from being recorded as a new board.
  if (recordingPage || chatBoardRecording || openedSession) return;
  recordingPage = page;
  startRecording(*this, title);
  boardPage = page;
  if (recordingMode == BoardMode::practice) whiteboardWidthFraction = 0.4;
  printLine("[board] recording page " + std::to_string(page) + " as " + tutor::boardModeName(recordingMode) +
            (title.empty() ? "" : " \xE2\x80\x94 \"" + title + "\""));
}

// Takes the first student message that still has text once the microphone mark is removed, so a
// message holding only the mark is passed over. Over 80 UTF-16 units, the text is cut and an
// ellipsis added.
std::string AppState::openingStudentLine() const {
  for (const auto& m : chat) {
    if (!m.isUser) continue;
    std::string text = m.text;
    if (auto at = text.find(kMicMark); at != std::string::npos) text.erase(at, kMicMark.size());
    text = plumo::trimmed(text);
    if (text.empty()) continue;
    auto [cut, longer] = firstUnits(text, 80);
    return longer ? cut + "\xE2\x80\xA6" : cut;
  }
  return "";
}

// Builds the whole session up front, then inserts a row or updates the recording's existing one,
// and mirrors the result into boardSessionsByPage. A failure is logged and not passed on to the
// caller.
async::Task<void> AppState::saveBoardSession() {
  if (!recordingPage || drawCmds.empty()) co_return;
  const int page = *recordingPage;
  // Taken before any wait: a stopping board clears its commands right after this starts.
  tutor::BoardSession session = sessionWith(tutor::pairCommandsWithTimings(drawCmds, recordedSteps));
  session.v = 2;
  session.mode = recordingMode;
  session.startedAt = boardTimeOf(recordingStartedAt.value_or(nowMillis()));
  session.title = recordingTitle;
  session.remoteId = tutorSessionId;
  // One row per recording: a save begun during the first insert updates that row afterwards.
  while (boardInserting_) {
    // Waits in a loop because waking does not promise a row: if the insert failed, the first
    // waiter to resume starts its own insert and the others must wait again.
    auto [wait, done] = async::makePending<void>();
    insertWaiters_.push_back(std::move(done));
    co_await guard(std::move(wait));
  }
  // The flag is cleared and the list moved out before anyone is resolved, because a resumed save
  // may insert again and collect new waiters in insertWaiters_.
  auto wakeWaiters = [this] {
    boardInserting_ = false;
    auto waiters = std::move(insertWaiters_);
    insertWaiters_.clear();
    for (auto& w : waiters) w.resolve();
  };
  try {
    const std::string text = session.encode();
    // Tested only after the wait above, so a save held up by the first insert finds the new id
    // here and takes the update branch.
    if (!recordingSessionId) {
      boardInserting_ = true;
      int32_t id = co_await guard(
          storageSaveBoardSession(static_cast<uint32_t>(page), text, nowMillis(), std::string(kOriginLabel)));
      // The id must be set before the waiters wake; otherwise they would find none and insert a
      // second row.
      recordingSessionId = id;
      wakeWaiters();
    } else {
      co_await guard(storageUpdateBoardSession(*recordingSessionId, text, nowMillis(), std::string(kOriginLabel)));
    }
    session.id = recordingSessionId;
    markDocumentChanged();
    auto list = boardSessionsByPage[page];
    // Matched by row id, so repeated saves of one recording replace its entry instead of adding
    // duplicates.
    auto same = std::find_if(list.begin(), list.end(), [&](const tutor::BoardSession& s) { return s.id == session.id; });
    if (same != list.end()) *same = session;
    else list.push_back(session);
    boardSessionsByPage[page] = std::move(list);
    notifyListeners();
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    // A failed insert must release the waiters too, or they would stay suspended with the flag
    // still set.
    if (boardInserting_) wakeWaiters();
    printLine("[board] could not save the session on page " + std::to_string(page) + ": " + e.what());
  }
}

async::Task<void> AppState::endBoardRecording() {
  if (!recordingPage) co_return;
  const int page = *recordingPage;
  // The pending delayed save is dropped because the save below does its work at once.
  boardSaveTimer_.cancel();
  co_await guard(saveBoardSession());
  printLine("[board] recorded " + std::to_string(recordedSteps.size()) + " commands on page " + std::to_string(page));
  // Reset only after the save, which reads these fields. Until then recordingPage still holds a
  // value, so beginBoardRecording refuses a new board.
  recordingPage.reset();
  recordedSteps.clear();
  recordingSessionId.reset();
  recordingStartedAt.reset();
  recordingTitle.clear();
}

async::Task<void> AppState::openBoardSession(int page, int index) {
  const tutor::BoardSession* stored = storedAt(*this, page, index);
  if (stored == nullptr) co_return;
  // Copied because stored points into a list that can be replaced while the session is still on
  // show.
  tutor::BoardSession session = *stored;
  stopOscal();
  boardMode = session.mode;
  openedSession = session;
  // The board is attached to the page now in view, which need not be the page the session was
  // stored under.
  boardPage = currentPage;
  whiteboardVisible = true;
  whiteboardCollapsed = false;
  showSession(*this, session);
  notifyListeners();
}

void AppState::closeStoredSession() {
  if (!openedSession) return;
  openedSession.reset();
  stopOscal();
  whiteboardVisible = false;
  notifyListeners();
}

void AppState::restartStoredSession() {
  // An empty session has nothing to replay, so the board is left as it is.
  if (!openedSession || openedSession->isEmpty()) return;
  tutor::BoardSession session = *openedSession;
  stopOscal();
  boardPage = currentPage;
  showSession(*this, session);
  notifyListeners();
}

// Shows the stored board first, then connects under its remote id. If connecting fails, the id is
// withdrawn but the session stays open as a replay. True means connected; the transcript is still
// loading on its own.
async::Task<bool> AppState::continueBoardSession(int page, int index) {
  const tutor::BoardSession* stored = storedAt(*this, page, index);
  if (stored == nullptr) co_return false;
  tutor::BoardSession session = *stored;
  // The later uses of *session.remoteId rest on this check.
  if (!session.canContinue()) co_return false;
  co_await guard(openBoardSession(page, index));
  continuedSessionId = session.remoteId;
  bool connected = co_await guard(ruvoConnectAwait(false));
  if (!connected) {
    continuedSessionId.reset();
    printLine("[board] could not connect to continue session " + *session.remoteId);
    co_return false;
  }
  openedSession.reset();  // its drawing stays on the board, now a live one
  notifyListeners();
  detach(restoreTranscript(*session.remoteId));
  co_return true;
}

async::Task<void> AppState::restoreTranscript(std::string sessionId) {
  std::vector<DremaTutorTurn> turns;
  try {
    turns = co_await guard(drema().getTutorSessionHistory(sessionId));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine(std::string("[board] could not restore the transcript: ") + e.what());
    co_return;
  }
  // A conversation that has begun meanwhile is left as it is.
  if (turns.empty() || !chat.empty()) co_return;
  // Restored messages all carry the time of the restore, not the time they were spoken.
  const double now = nowMillis();
  for (auto& turn : turns) {
    if (plumo::trimmed(turn.text).empty()) continue;
    ChatMessage m;
    m.text = std::move(turn.text);
    m.isUser = turn.role == "user";
    m.at = now;
    chat.push_back(std::move(m));
  }
  notifyListeners();
}

async::Task<void> AppState::deleteBoardSession(int page, int index) {
  const tutor::BoardSession* stored = storedAt(*this, page, index);
  if (stored == nullptr) co_return;
  // The id is copied out because stored may dangle after the wait below.
  const auto id = stored->id;
  if (!id) co_return;
  try {
    co_await guard(storageDeleteBoardSession(*id, nowMillis(), std::string(kOriginLabel)));
  } catch (const async::TaskCancelled&) {
    throw;
  } catch (const std::exception& e) {
    printLine("[board] could not delete session " + std::to_string(*id) + ": " + e.what());
    co_return;
  }
  auto list = boardSessionsByPage[page];
  // Erased by id and not by index, since the list may have changed during the wait. This comes
  // after the storage delete, so a failed delete leaves the entry in place.
  std::erase_if(list, [&](const tutor::BoardSession& s) { return s.id == id; });
  boardSessionsByPage[page] = std::move(list);
  if (openedSession && openedSession->id == id) closeStoredSession();
  markDocumentChanged();
  notifyListeners();
}

void AppState::stopBoardClips() { audio->stopPlayback(); }

// ---- chat boards ----

void AppState::beginChatBoardRecording(const std::string& title) {
  if (recordingPage || chatBoardRecording || openedSession) return;
  chatBoardRecording = true;
  narrationLine.clear();
  stepVoiceovers.clear();
  boardClips.clear();
  chatBoardMessages = 0;
  startRecording(*this, title);
  printLine(std::string("[chatboard] turn begins \xE2\x80\x94 clips reset, mode ") + tutor::boardModeName(recordingMode));
}

// Any snapshot must be taken before this call: afterwards the clips and steps are gone and
// snapshotChatBoard returns nothing.
void AppState::endChatBoardRecording() {
  chatBoardRecording = false;
  boardClips.clear();
  chatBoardMessages = 0;
  recordedSteps.clear();
}

void AppState::noteChatNarration(const std::vector<uint8_t>& oggOpus, int durationMs) {
  if (!chatBoardRecording) {
    printLine("[chatboard] narration dropped \xE2\x80\x94 not recording (" + std::to_string(oggOpus.size()) + "b)");
    return;
  }
  // An empty clip is dropped before it takes an index, as cards refer to clips by their position
  // in boardClips.
  if (oggOpus.empty()) return;
  // The clip starts at the time of the latest frame given to noteBoardFrame, which puts narration
  // and drawing on the same clock.
  boardClips.push_back(tutor::BoardClip{recordingAudioAt, oggOpus, "", durationMs});
  printLine("[chatboard] clip " + std::to_string(boardClips.size() - 1) + " at " +
            std::to_string(std::lround(recordingAudioAt)) + "ms (" + std::to_string(oggOpus.size()) + "b)");
}

std::optional<tutor::BoardSession> AppState::snapshotChatBoard() {
  if (!chatBoardRecording || drawCmds.empty()) {
    printLine(std::string("[chatboard] no snapshot \xE2\x80\x94 recording=") + (chatBoardRecording ? "true" : "false") +
              " cmds=" + std::to_string(drawCmds.size()));
    return std::nullopt;
  }
  tutor::BoardSession s = sessionWith(tutor::pairCommandsWithTimings(drawCmds, recordedSteps));
  s.v = 2;
  s.mode = recordingMode;
  s.startedAt = boardTimeOf(recordingStartedAt.value_or(nowMillis()));
  s.title = recordingTitle;
  // The clips are copied, so resetting boardClips for the next recording leaves this snapshot
  // intact.
  s.clips = std::make_shared<const std::vector<tutor::BoardClip>>(boardClips);
  s.remoteId = tutorSessionId;
  return s;
}

void AppState::addChatBoardMessage(double fromMs, double toMs) {
  // Each card takes the clips added since the previous card, with clipTo exclusive. After 3 clips
  // the first card gets 0 to 3; with 2 more the next gets 3 to 5; with no new clip the range is
  // empty, 5 to 5.
  const int clipFrom = chatBoardMessages;
  const int clipTo = static_cast<int>(boardClips.size());
  chatBoardMessages = clipTo;
  printLine("[chatboard] card: board " + std::to_string(std::lround(fromMs)) + "\xE2\x86\x92" +
            std::to_string(std::lround(toMs)) + "ms, clips " + std::to_string(clipFrom) + "\xE2\x86\x92" +
            std::to_string(clipTo));
  ChatMessage card = message("Ruvo explained this", false);
  card.boardFromMs = fromMs;
  card.boardToMs = toMs;
  card.clipFrom = clipFrom;
  card.clipTo = clipTo;
  chat.push_back(std::move(card));
  notifyListeners();
}

void AppState::addChatPictureMessage(std::optional<std::string> inkFile, const std::string& text) {
  ChatMessage m = message(text, true);
  m.inkFile = std::move(inkFile);
  m.isAttachment = true;
  chat.push_back(std::move(m));
  notifyListeners();
}

void AppState::noteTutorSessionId(const std::string& id) {
  if (id.empty() || tutorSessionId == id) return;
  tutorSessionId = id;
  // Schedules a save so that the row gets the new remote id even if no further command is drawn.
  // With no page being recorded, or nothing drawn, that save does nothing.
  scheduleBoardSessionSave();
  notifyListeners();
}

}  // namespace plumo::app
