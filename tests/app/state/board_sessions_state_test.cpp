// Board recordings against the real engine's storage on the fake clock: page boards saved as one
// row, stored sessions listed, opened, played, continued and deleted; chat boards collecting
// narration clips and cards.
#include <gtest/gtest.h>

#include "app/bridge/engine_calls.h"
#include "tests/app/state/state_fixture.h"

namespace plumo::app::test {
namespace {

// Drives board recording, saving and playback through the state, and checks the results against
// rows read straight from storage. A recording starts with beginBoardRecording; tests then grow
// drawCmds, noteBoardFrame stamps the new commands, and a timed or explicit save stores them.
// Tests of listing, opening and deleting insert their rows directly and then load the page's list.
// Timers need the fake clock advanced, after which runUntil waits for the storage result.
DrawCommands lines(size_t n) {
  DrawCommands out;
  for (size_t i = 0; i < n; ++i) out.push_back(tutor::DrawCmd_Line{.x2 = static_cast<double>(i)});
  return out;
}

// Makes one line command per time, stamped with that time in milliseconds, so {0, 1000} is a
// session of two commands whose last falls at 1000. Without a remote argument the session has no
// remoteId.
tutor::BoardSession stored(BoardMode mode, std::vector<int> times, std::optional<std::string> remote = std::nullopt) {
  tutor::BoardSession s;
  s.mode = mode;
  s.remoteId = remote;
  std::vector<tutor::TimedCmd> cmds;
  for (int t : times) cmds.push_back({t, tutor::DrawCmd_Line{.x2 = static_cast<double>(t)}});
  s.cmds = std::make_shared<const std::vector<tutor::TimedCmd>>(std::move(cmds));
  return s;
}

class BoardSessions : public StateTest {
 protected:
  BoardSessions() {
    openLibrary();
    // the opened page's own listing, started by loadPage, lands first
    runUntil([&] { return state.boardSessionsByPage.count(0) > 0; });
    // Added after the library is open, so notifications from opening it are not counted.
    state.addListener([this] { ++notified; });
  }
  // Reads storage, not the state's list, so a test can tell a stored row from one merely shown.
  std::vector<bridge::BoardSessionDto> rowsOn(int page) { return run(storageLoadBoardSessions(static_cast<uint32_t>(page))); }
  // Goes round the state, whose list does not show the row until loadSessions runs.
  int32_t insert(const tutor::BoardSession& s, int page = 0) {
    return run(storageSaveBoardSession(static_cast<uint32_t>(page), s.encode(), 1.0, std::string(kOriginLabel)));
  }
  void loadSessions(int page = 0) {
    // Drops the cached list first, so what a test sees afterwards comes from this load.
    state.boardSessionsByPage.erase(page);
    auto t = state.loadPageSessions(page);
    runUntil([&] { return t.done(); });
  }
  std::string stopAndLog() {
    ::testing::internal::CaptureStdout();
    state.stopOscal();
    // The capture has to stay open until the recording has ended, or the log line of the stop
    // could be missed.
    runUntil([&] { return !state.recordingPage; });
    return ::testing::internal::GetCapturedStdout();
  }
  int notified = 0;
};

TEST_F(BoardSessions, NewCommandsTakeTheFramesTimeAndTheBoardIsSavedAsOneRow) {
  state.beginBoardRecording(0, "Slopes");
  state.drawCmds = lines(3);
  state.noteBoardFrame(500);
  EXPECT_EQ(state.recordedSteps, std::vector<int>({500, 500, 500}));
  state.drawCmds = lines(5);
  // Just the two new commands take this frame's time, rounded from 1234.6 to 1235; the first three
  // keep 500.
  state.noteBoardFrame(1234.6);
  EXPECT_EQ(state.recordedSteps, std::vector<int>({500, 500, 500, 1235, 1235}));

  // The automatic save is due at 3000 ms: storage is still empty at 2999, and the row follows the
  // next millisecond.
  clock.advance(async::Millis(2999));
  EXPECT_TRUE(rowsOn(0).empty());
  clock.advance(async::Millis(1));
  runUntil([&] { return !state.boardSessionsByPage[0].empty(); });
  // later saves, and the stop's, update that row
  auto again = state.saveBoardSession();
  std::string log = stopAndLog();
  runUntil([&] { return again.done(); });
  EXPECT_NE(log.find("[board] recorded 5 commands on page 0"), std::string::npos) << log;
  auto rows = rowsOn(0);
  ASSERT_EQ(rows.size(), 1u);
  auto session = tutor::BoardSession::decode(rows[0].json, rows[0].id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->v, 2);
  EXPECT_EQ(session->title, "Slopes");
  EXPECT_EQ(session->cmds->size(), 5u);
  EXPECT_EQ(session->cmds->back().t, 1235);
}

TEST_F(BoardSessions, SavesStartedTogetherMakeOneRow) {
  state.beginBoardRecording(0, "");
  state.drawCmds = lines(2);
  state.noteBoardFrame(10);
  auto first = state.saveBoardSession();
  // Started before the first save has finished, when there may be no row to update yet; it must
  // still not insert a second one.
  auto second = state.saveBoardSession();
  runUntil([&] { return first.done() && second.done(); });
  EXPECT_EQ(rowsOn(0).size(), 1u);
  EXPECT_EQ(state.boardSessionsByPage[0].size(), 1u);
}

TEST_F(BoardSessions, ARecordingWithoutCommandsIsNeverStored) {
  state.beginBoardRecording(0, "");
  std::string log = stopAndLog();
  // The stop is logged even when there is nothing to store.
  EXPECT_NE(log.find("[board] recorded 0 commands on page 0"), std::string::npos) << log;
  EXPECT_TRUE(rowsOn(0).empty());
}

TEST_F(BoardSessions, ListingSkipsVersionThreeRows) {
  insert(stored(BoardMode::practice, {0, 10}));
  auto future = stored(BoardMode::practice, {0});
  future.v = 3;
  insert(future);
  loadSessions();
  ASSERT_EQ(state.boardSessionsByPage[0].size(), 1u);
  // The command count shows which row was kept: the version 3 row has one command, this one has
  // two.
  EXPECT_EQ(state.boardSessionsByPage[0][0].cmds->size(), 2u);
}

TEST_F(BoardSessions, LectureSessionsPlayForTheirLengthPracticeOnesShowAtOnce) {
  insert(stored(BoardMode::lecture, {0, 1000}));
  insert(stored(BoardMode::practice, {0, 1000, 2000}));
  loadSessions();
  run(state.openBoardSession(0, 0));
  EXPECT_TRUE(state.whiteboardVisible);
  // At 500 ms just the command stamped 0 is drawn. The last one falls at 1000 and the tail adds
  // 400, so the ticker is due to stop at 1400: it still runs at 1300 and has stopped by 1500.
  clock.advance(async::Millis(500));
  EXPECT_EQ(state.drawCmds.size(), 1u);
  clock.advance(async::Millis(800));  // 1300 ms: all drawn, still inside the 400 ms tail
  EXPECT_EQ(state.drawCmds.size(), 2u);
  EXPECT_TRUE(state.oscalTickerRunning());
  clock.advance(async::Millis(200));
  EXPECT_FALSE(state.oscalTickerRunning());

  // Index 1 is the second row inserted. Its three commands appear without moving the clock,
  // although the last is stamped 2000 ms.
  run(state.openBoardSession(0, 1));
  EXPECT_EQ(state.drawCmds.size(), 3u);
  EXPECT_FALSE(state.oscalTickerRunning());
  EXPECT_EQ(state.boardMode, BoardMode::practice);
}

TEST_F(BoardSessions, ContinuingWithoutARemoteIdLeavesTheBoardAlone) {
  insert(stored(BoardMode::practice, {0}));
  loadSessions();
  // The session was built without a remoteId, so the call answers false and opens nothing.
  EXPECT_FALSE(run(state.continueBoardSession(0, 0)));
  EXPECT_FALSE(state.openedSession);
  EXPECT_FALSE(state.whiteboardVisible);
}

TEST_F(BoardSessions, DeletingTheOpenedSessionClosesItAndHidesTheWhiteboard) {
  insert(stored(BoardMode::practice, {0, 5}));
  loadSessions();
  run(state.openBoardSession(0, 0));
  ASSERT_TRUE(state.openedSession);
  auto del = state.deleteBoardSession(0, 0);
  // Waits for the delete to finish, since both the list and the stored rows are checked below.
  runUntil([&] { return del.done(); });
  EXPECT_FALSE(state.openedSession);
  EXPECT_FALSE(state.whiteboardVisible);
  EXPECT_TRUE(state.boardSessionsByPage[0].empty());
  EXPECT_TRUE(rowsOn(0).empty());
}

TEST_F(BoardSessions, APracticeBoardTakesFortyPercentOfTheWidth) {
  state.whiteboardWidthFraction = 0.5;
  // The prompt text picks the mode: this wording gives a lecture and leaves the width at 0.5,
  // while "let me try" below narrows it to 0.4.
  state.promptText = "explain it to me";
  state.beginBoardRecording(0, "");
  EXPECT_EQ(state.recordingMode, BoardMode::lecture);
  EXPECT_EQ(state.whiteboardWidthFraction, 0.5);
  stopAndLog();
  state.promptText = "let me try";
  state.beginBoardRecording(0, "");
  EXPECT_EQ(state.whiteboardWidthFraction, 0.4);
}

TEST_F(BoardSessions, ABoardTitleIsTheStudentsOpeningLineCutAtEighty) {
  const std::string letters(100, 'w');
  auto said = [](std::string text, bool user) {
    ChatMessage m;
    m.text = std::move(text);
    m.isUser = user;
    return m;
  };
  state.chat = {said("Hi there", false), said(std::string(kSpokenMarker) + letters, true)};
  // The tutor's line is skipped and the spoken marker is removed before counting, so 100 letters
  // become 80 plus an ellipsis, which is three bytes in UTF-8.
  EXPECT_EQ(state.openingStudentLine(), std::string(80, 'w') + "\xE2\x80\xA6");
  // A line of blanks does not count as the opening line; the next student line is taken.
  state.chat = {said("  ", true), said("typed", true)};
  EXPECT_EQ(state.openingStudentLine(), "typed");
  state.chat.clear();
  EXPECT_EQ(state.openingStudentLine(), "");
}

TEST_F(BoardSessions, TheSameSessionIdTwiceNotifiesOnceAndReachesTheRow) {
  state.beginBoardRecording(0, "");
  state.drawCmds = lines(1);
  state.noteBoardFrame(0);
  // Clears what starting the recording may have added, so the count below belongs to the session
  // ids.
  notified = 0;
  state.noteTutorSessionId("s-1");
  state.noteTutorSessionId("s-1");
  // An empty id is ignored: it neither notifies nor replaces "s-1".
  state.noteTutorSessionId("");
  EXPECT_EQ(notified, 1);
  clock.advance(async::Millis(3000));
  runUntil([&] { return !state.boardSessionsByPage[0].empty(); });
  EXPECT_EQ(state.boardSessionsByPage[0][0].remoteId, "s-1");
  EXPECT_EQ(rowsOn(0).size(), 1u);
}

TEST_F(BoardSessions, NarrationIsKeptOnlyWhileAChatBoardRecords) {
  ::testing::internal::CaptureStdout();
  state.noteChatNarration({1, 2, 3}, 900);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[chatboard] narration dropped \xE2\x80\x94 not recording (3b)"), std::string::npos) << out;

  // a stored session under review keeps a chat board from starting
  state.openedSession = stored(BoardMode::practice, {0});
  state.beginChatBoardRecording("q");
  EXPECT_FALSE(state.chatBoardRecording);
  state.openedSession.reset();

  state.beginChatBoardRecording("q");
  state.noteBoardFrame(700);
  state.noteChatNarration({1, 2, 3}, 900);
  // A clip without bytes is not kept, so the count below stays at one.
  state.noteChatNarration({}, 900);
  ASSERT_EQ(state.boardClips.size(), 1u);
  // The clip is placed at the time of the latest frame, 700 ms.
  EXPECT_EQ(state.boardClips[0].atMs, 700);
  EXPECT_FALSE(state.snapshotChatBoard());  // nothing drawn yet
  state.drawCmds = lines(2);
  state.noteBoardFrame(800);
  auto snap = state.snapshotChatBoard();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->cmds->size(), 2u);
  EXPECT_EQ(snap->clips->size(), 1u);
  state.addChatBoardMessage(0, 800);
  state.addChatBoardMessage(800, 800);
  // The clip range is half open: this card ends at 1 and so holds clip 0, while the next card's
  // range from 1 to 1 is empty.
  EXPECT_EQ(state.chat[0].clipTo, 1);
  EXPECT_EQ(state.chat[1].clipFrom, 1);  // a card without clips of its own
  EXPECT_EQ(state.chat[1].clipTo, 1);
}

}  // namespace
}  // namespace plumo::app::test
