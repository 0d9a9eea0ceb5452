// Board sessions: their JSON both ways, what a reader drops or refuses, the mode rules, the
// replay clock, and how much of a board a card shows.
#include "tutor/whiteboard/board_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace plumo::tutor {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Checks board sessions, their replay and their card sizes as plain values, with no screen
// involved. A session is written by encode and read by decode, which returns nothing for input it
// refuses but drops certain single entries it cannot use. Commands and clips sit in shared
// constant vectors, so a copied session can share them and a test that alters a clip builds a new
// vector. The replay tests map play time to board time, and the extent tests turn drawing commands
// into heights.
BoardSession sample() {
  BoardSession s;
  s.remoteId = "sess-1";
  s.mode = BoardMode::lecture;
  s.startedAt = BoardTime(microseconds(1'766'000'000'123'456));
  s.title = "Fractions";
  s.cmds = std::make_shared<const std::vector<TimedCmd>>(std::vector<TimedCmd>{
      {0, DrawCmd_Line{0, 0, 10, 0, "#fff", 2, 0, 0}}, {700, DrawCmd_SimpleText{1, 2, "½", "#fff", 20}}});
  s.clips = std::make_shared<const std::vector<BoardClip>>(
      std::vector<BoardClip>{{200, {1, 2, 3}, "chat_clip_1", 3000}, {900, {}, "chat_clip_2", 2000}});
  return s;
}

// Only the times matter to the callers, so the commands are default lines.
std::vector<TimedCmd> at(std::vector<int> times) {
  std::vector<TimedCmd> out;
  for (int t : times) out.push_back({t, DrawCmd_Line{}});
  return out;
}

TEST(BoardSession, WrittenSessionReadsBackEqualWithoutClipAudio) {
  BoardSession s = sample();
  std::string text = s.encode();
  EXPECT_EQ(text.substr(0, 66), R"({"v":2,"mode":"lecture","startedAt":"2025-12-17T19:33:20.123456Z",)");
  auto back = BoardSession::decode(text, 7);
  ASSERT_TRUE(back.has_value());
  // The id is not read from the text; it is the argument given to decode.
  EXPECT_EQ(back->id, 7);
  EXPECT_TRUE((*back->clips)[0].audio.empty());
  BoardSession expected = s.copyWith(7);
  auto clips = *expected.clips;
  clips[0].audio.clear();
  expected.clips = std::make_shared<const std::vector<BoardClip>>(clips);
  // The two sessions hold different vector objects, so equality has to compare contents and not
  // pointers.
  EXPECT_EQ(*back, expected);
  EXPECT_TRUE(back->canContinue());
}

TEST(BoardSession, StartTimeIsWrittenInUtcAndReadInAnyZone) {
  EXPECT_EQ(isoUtc(BoardTime(microseconds(5'000))), "1970-01-01T00:00:00.005Z");
  // One microsecond before the epoch must borrow from the previous second, not round toward zero.
  EXPECT_EQ(isoUtc(BoardTime(microseconds(-1))), "1969-12-31T23:59:59.999999Z");
  EXPECT_EQ(parseIsoTime("2025-12-17T19:33:20.123456Z"), BoardTime(microseconds(1'766'000'000'123'456)));
  // 21:33:20 at two hours ahead is 19:33:20 UTC, and the three fraction digits are read as 123000
  // microseconds.
  EXPECT_EQ(parseIsoTime("2025-12-17T21:33:20.123+02:00"), BoardTime(microseconds(1'766'000'000'123'000)));
  // Without a zone the time is local.
  const char* old = std::getenv("TZ");
  // Copied before setenv runs, since changing the variable can invalidate the pointer getenv
  // returned.
  std::string saved = old ? old : "";
  ::setenv("TZ", "Asia/Kolkata", 1);
  ::tzset();
  // Kolkata is five and a half hours ahead of UTC, so 05:30 there is the epoch itself.
  EXPECT_EQ(parseIsoTime("1970-01-01T05:30:00"), BoardTime(microseconds(0)));
  // Puts the zone back, or unsets it if there was none, so later tests in this process are not
  // affected.
  old ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
  for (const char* bad : {"", "yesterday", "2025-13-01T00:00:00Z", "2025-12-17T25:00Z", "2025-12-17T10:00Zjunk"})
    EXPECT_FALSE(parseIsoTime(bad).has_value()) << bad;
  // An unreadable start time does not refuse the session; it becomes the default time.
  EXPECT_EQ(BoardSession::decode(R"({"startedAt":"soon"})")->startedAt, BoardTime{});
}

TEST(BoardSession, VersionsAndUnreadableSessions) {
  EXPECT_EQ(BoardSession::decode("{}")->v, 0);
  // A fractional version is cut to a whole number, so 2.9 passes as 2.
  EXPECT_EQ(BoardSession::decode(R"({"v":2.9})")->v, 2);
  // Refused whole: versions of 3 and above, text that is not a JSON object, values of the wrong
  // type, and a command entry with no command in it.
  for (const char* bad : {R"({"v":3})", R"({"v":1e300})", "not json", "[1]", R"({"v":"2"})",
                          R"({"cmds":[{"t":1}]})", R"({"cmds":[{"t":1,"c":{"type":"rect","x":"1"}}]})",
                          R"({"cmds":{}})", R"({"cmds":[3]})", R"({"clips":[{"name":"a","atMs":"0"}]})",
                          R"({"title":5})", R"({"remoteId":5})"})
    EXPECT_FALSE(BoardSession::decode(bad).has_value()) << bad;
}

TEST(BoardSession, UnknownCommandsAndNamelessClipsAreDropped) {
  // An unknown command type, a clip with no name and a clip with an empty name each drop out
  // alone; their neighbours are kept.
  auto s = BoardSession::decode(
      R"({"v":2,"cmds":[{"t":5,"c":{"type":"blob"}},{"t":6,"c":{"type":"circle","r":1}}],)"
      R"("clips":[{"atMs":1,"durationMs":2},{"name":"","durationMs":2},{"name":"c","atMs":4.5,"durationMs":2000.9}]})");
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->cmds->size(), 1u);
  EXPECT_EQ((*s->cmds)[0].t, 6);
  ASSERT_EQ(s->clips->size(), 1u);
  // The start keeps its fraction, 4.5, while the duration is cut from 2000.9 to 2000.
  EXPECT_EQ((*s->clips)[0], (BoardClip{4.5, {}, "c", 2000}));
  EXPECT_FALSE(s->canContinue());
  EXPECT_EQ(s->mode, BoardMode::practice);
}

TEST(BoardSession, CommandsAtTakesThePrefixUpToTheTime) {
  BoardSession s;
  s.cmds = std::make_shared<const std::vector<TimedCmd>>(at({100, 200, 200, 300}));
  EXPECT_EQ(s.commandsAt(99).size(), 0u);
  // The limit is inclusive, and both commands at 200 count.
  EXPECT_EQ(s.commandsAt(200).size(), 3u);
  EXPECT_EQ(s.commandsAt(1e9).size(), 4u);
  // The length is the time of the last command, or zero for an empty session.
  EXPECT_EQ(s.length(), milliseconds(300));
  EXPECT_EQ(BoardSession{}.length(), milliseconds(0));
  EXPECT_EQ(s.copyWith().cmds, s.cmds);  // shared, not copied
}

TEST(BoardMode, NamesAndLearningChoices) {
  EXPECT_EQ(boardModeFromName("lecture"), BoardMode::lecture);
  // Stored mode names must match exactly; anything else falls back to practice.
  EXPECT_EQ(boardModeFromName("Lecture"), BoardMode::practice);
  EXPECT_EQ(boardModeFromName(std::nullopt), BoardMode::practice);
  // Learning choices are free text, matched in any letter case and also in Tamil and Hindi. "show
  // me" does not settle it alone: the step by step wording still gives practice.
  struct Case {
    std::optional<std::string_view> choice;
    BoardMode mode;
  } cases[] = {{"Just show me", BoardMode::lecture},
               {"show me step by step", BoardMode::practice},
               {"Please EXPLAIN it", BoardMode::lecture},
               {"எனக்கு விளக்கவும்", BoardMode::lecture},
               {"मुझे समझाओ", BoardMode::lecture},
               {"  ", BoardMode::practice},
               {std::nullopt, BoardMode::practice}};
  for (const auto& c : cases) EXPECT_EQ(boardModeFromLearningChoice(c.choice), c.mode) << c.choice.value_or("none");
}

std::vector<std::pair<double, double>> keysOf(const BoardReplay& r) {
  std::vector<std::pair<double, double>> out;
  for (const auto& k : r.keys) out.emplace_back(k.board, k.play);
  return out;
}

TEST(BoardReplay, IdleGapsPlayLongPausesInASecondAndAHalf) {
  auto r = BoardReplay::of(at({0, 500, 6500, 7000}), {}, 0, 7000);
  // The 6000 ms gap from 500 to 6500 plays in 1500, so 6500 falls at 500 + 1500 = 2000; the two
  // short gaps keep their length.
  EXPECT_EQ(keysOf(r), (std::vector<std::pair<double, double>>{{0, 0}, {500, 500}, {6500, 2000}, {7000, 2500}}));
  EXPECT_EQ(r.playMs, 2500);
  EXPECT_EQ(r.boardMsAt(1250), 3500);  // halfway through the shortened pause
  // Times outside the replay are held at its first and last board positions.
  EXPECT_EQ(r.boardMsAt(-5), 0);
  EXPECT_EQ(r.boardMsAt(99999), 7000);
}

TEST(BoardReplay, ClipsSetThePaceUnlessOneHasNoLength) {
  std::vector<BoardClip> clips = {{200, {}, "a", 3000}, {900, {}, "b", 2000}};
  auto r = BoardReplay::of(at({0, 1500}), clips, 0, 1500);
  // Each clip starts when the one before it ends: the first plays 0 to 3000, the second 3000 to
  // 5000. The board time before the first clip is skipped.
  EXPECT_EQ(keysOf(r), (std::vector<std::pair<double, double>>{{200, 0}, {900, 3000}, {1500, 5000}}));
  EXPECT_EQ(r.playMs, 5000);
  EXPECT_EQ(r.boardMsAt(0), 200);
  // 1500 is halfway through the first clip, so the board stands halfway from 200 to 900.
  EXPECT_EQ(r.boardMsAt(1500), 550);

  // One clip without a length turns off clip pacing; the 1500 ms gap is right at the pause limit
  // and plays in full.
  auto idle = BoardReplay::of(at({0, 1500}), {{200, {}, "a", 0}}, 0, 1500);
  EXPECT_EQ(keysOf(idle), (std::vector<std::pair<double, double>>{{0, 0}, {1500, 1500}}));

  auto empty = BoardReplay::of(at({0}), clips, 1000, 1000);
  EXPECT_EQ(empty.playMs, 0);
  EXPECT_TRUE(empty.keys.empty());
  // An empty range has no keys, so each play time maps to its one board position.
  EXPECT_EQ(empty.boardMsAt(500), 1000);
}

TEST(BoardExtent, EmptyLowAndMidBoards) {
  EXPECT_EQ(boardWrittenExtent({}), 0);
  EXPECT_EQ(boardContentBottom({}), 768);
  EXPECT_EQ(boardVisibleHeight({}), 768);
  // The rectangle ends at 100, and 48 of margin would give 148; the floor is 35 percent of the 768
  // high board, 268.8.
  EXPECT_DOUBLE_EQ(boardVisibleHeight({DrawCmd_Rect{.y = 40, .h = 60}}), 268.8);
  // The lower end of a line counts whichever way it was drawn: 500 + 48.
  EXPECT_EQ(boardVisibleHeight({DrawCmd_Line{.y1 = 500, .y2 = 20}}), 548);
  // Text takes 1.4 times its size in height: 10 + 14.
  EXPECT_EQ(boardWrittenExtent({DrawCmd_NativeText{.y = 10, .size = 10}}), 24);
  // The path's lowest y is 20, scaled by 2 and moved down by 100.
  EXPECT_EQ(boardWrittenExtent({DrawCmd_GradientPath{.segs = {{"M", {0, 10, 5, 20}}}, .y = 100, .sy = 2}}), 140);
  // A shape beyond the board is held at the board's own height.
  EXPECT_EQ(boardContentBottom({DrawCmd_Circle{.y = 900, .r = 10}}), 768);
  EXPECT_FALSE(boardBand({DrawCmd_Polygon{}, DrawCmd_FilledPath{}}).has_value());
}

TEST(BoardExtent, CardWindows) {
  auto mid = boardCardWindow({DrawCmd_Rect{.y = 300, .h = 120}}, 0);
  // The window runs from 110 above the content to 48 below it: 300 - 110 = 190 to 420 + 48 = 468,
  // which is 278 high.
  EXPECT_DOUBLE_EQ(mid.height, 278);
  EXPECT_DOUBLE_EQ(mid.top, 190);
  auto top = boardCardWindow({DrawCmd_Line{.y1 = 20, .y2 = 60}}, 0);
  EXPECT_DOUBLE_EQ(top.height, 268.8);
  // 110 above a line at 20 would be off the board, so the window starts at 0.
  EXPECT_DOUBLE_EQ(top.top, 0);
  auto none = boardCardWindow({}, 500);
  // With no commands the second argument stands in for the content's bottom: 500 + 48.
  EXPECT_DOUBLE_EQ(none.height, 548);
  EXPECT_DOUBLE_EQ(none.top, 0);
}

}  // namespace
}  // namespace plumo::tutor
