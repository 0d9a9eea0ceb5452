// The conversation store on real files in a temporary data directory, with the hub on the real
// engine and the fake clock: reading and writing the thread document, titles and previews, turn
// closing into board cards, continued threads, deletion of a thread's files, and a saver killed
// halfway.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tutor/chat/chat_threads.h"
#include "tests/app/state/state_fixture.h"

namespace plumo::app::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives ChatThreads through the `state` it was built over: a test fills state.chat, has the store
// load, save, switch or remove threads, then checks the thread list or the files on disk. Saving
// takes the live list into the active thread, and loading puts the active thread's messages back
// into state.chat. Coroutines are finished by `run`, while delayed work such as the debounced save
// waits until a test advances `clock`. Board tests begin a recording before closing turns, because
// cards and their clip ranges are made as a turn settles.
const std::string kEllipsis = "\xE2\x80\xA6";

// A file that cannot be opened reads as an empty string, so comparing contents fails the check
// instead of throwing.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the next line reads it.
void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

ChatMessage said(const std::string& text, bool user) {
  ChatMessage m;
  m.text = text;
  m.isUser = user;
  m.at = 1.7e12;
  return m;
}

class ChatStore : public StateTest {
 protected:
  ChatStore() : threads(std::make_unique<ChatThreads>(state)) {}
  std::string file(const std::string& name) const { return dir + "/" + name; }
  // Parsing throws on a torn or empty document, so a test that calls this also proves that the
  // file is complete JSON.
  json document() { return json::parse(slurp(file(ChatThreads::kDocument))); }
  // A store made afresh over the same directory, loaded.
  std::unique_ptr<ChatThreads> reloaded() {
    // The old store is disposed first so that it lets go of the turn hook, and the live list is
    // emptied so that whatever it holds afterwards came from disk. `threads` still points at the
    // disposed store; use the returned one from here on.
    threads->dispose();
    state.chat.clear();
    auto again = std::make_unique<ChatThreads>(state);
    run(again->load());
    return again;
  }
  std::string loadLog() {
    ::testing::internal::CaptureStdout();
    run(threads->load());
    return ::testing::internal::GetCapturedStdout();
  }
  // One turn of the chat board: `commands` commands in all by board time `at`, with `clips` new
  // narration clips, closed once the turn has settled.
  std::string turn(size_t commands, double at, int clips) {
    while (state.drawCmds.size() < commands) state.drawCmds.push_back(tutor::DrawCmd_Line{.x2 = at});
    // `at` is board time, which is separate from the fake clock: turn(2, 2000, 3) ends at 2000 on
    // the board however far the clock has moved.
    state.noteBoardFrame(at);
    for (int i = 0; i < clips; ++i) state.noteChatNarration({1, 2, 3}, 3000);
    state.boardStepsInTurn = 1;
    ::testing::internal::CaptureStdout();
    state.onRuvoTurnOver();
    // The turn is closed by a delayed step, so the clock has to move before the capture ends or
    // the log line and the card would be missed.
    clock.advance(async::Millis(1500));
    return ::testing::internal::GetCapturedStdout();
  }
  std::unique_ptr<ChatThreads> threads;
};

TEST_F(ChatStore, WithoutADocumentOneFreshConversationIsActive) {
  std::string log = loadLog();
  EXPECT_NE(log.find("[chat] load: nothing stored (web=false, opfs=false)"), std::string::npos);
  ASSERT_EQ(threads->threads.size(), 1u);
  ASSERT_NE(threads->active(), nullptr);
  EXPECT_EQ(threads->active()->title, "New conversation");
  EXPECT_TRUE(state.chat.empty());
}

// The thread with the empty id is dropped, which leaves two of three and moves k2 to index 1. A
// missing title is not an error and gets a default.
TEST_F(ChatStore, UnreadableThreadsAreCountedAndTheActiveOneRestored) {
  spit(file(ChatThreads::kDocument),
       R"({"activeId":"k2","threads":[{"id":"k1","title":"One","messages":[{"text":"a","isUser":true}]},)"
       R"({"id":"","title":"Lost"},{"id":"k2","messages":[{"text":"b"},{"text":3},"x"]}]})");
  std::string log = loadLog();
  EXPECT_NE(log.find("[chat] load: 2 of 3 threads (1 unreadable), active=k2"), std::string::npos) << log;
  ASSERT_EQ(threads->threads.size(), 2u);
  EXPECT_EQ(threads->threads[1].title, "Conversation");
  ASSERT_EQ(state.chat.size(), 1u);  // elements that are not objects with a text are skipped
  EXPECT_EQ(state.chat[0].text, "b");
}

// Ids become part of file names such as chat_board_<id>.json, so a slash or dots could lead out of
// the directory. A string with a forbidden character gives an empty result, whereas a value of the
// wrong JSON type throws.
TEST_F(ChatStore, AnIdOutsideDigitsAndLettersMakesTheThreadUnreadable) {
  for (const char* id : {"../x", "AB", "a/b", "a b"}) {
    auto t = ChatThread::fromJson(json{{"id", id}}, 0);
    EXPECT_FALSE(t) << id;
  }
  EXPECT_TRUE(ChatThread::fromJson(json{{"id", "k9z"}}, 0));
  EXPECT_THROW(ChatThread::fromJson(json{{"id", 5}}, 0), ChatFormatError);
  // The extra pair of braces makes `messages` an array holding one object; the text where
  // `boardTo` needs a number is what is refused.
  EXPECT_THROW(ChatThread::fromJson(json{{"id", "k"}, {"messages", {{{"text", "a"}, {"boardTo", "x"}}}}}, 0),
               ChatFormatError);
}

// A set boardToMs is what makes a message a card. The plain message carries clip numbers 2 and 4,
// and they are still left out of the document.
TEST_F(ChatStore, BoardKeysAreWrittenOnlyForACard) {
  ChatThread t;
  t.id = "k1";
  ChatMessage card = said("Ruvo explained this", false);
  card.boardToMs = 900;
  ChatMessage plain = said("Hello", false);
  plain.clipFrom = 2;
  plain.clipTo = 4;
  t.messages = {card, plain};
  auto j = json::parse(t.toJson().dump());
  const auto& m = j["messages"];
  EXPECT_TRUE(m[0].contains("boardFrom"));
  // A card without a start writes an explicit null, which must come back as unset and not as 0, a
  // valid board time.
  EXPECT_TRUE(m[0]["boardFrom"].is_null());
  EXPECT_EQ(m[0]["boardTo"], 900.0);
  for (const char* key : {"boardFrom", "boardTo", "clipFrom", "clipTo"}) EXPECT_FALSE(m[1].contains(key)) << key;
  // and read back the same
  auto back = ChatThread::fromJson(j, 0);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->messages[0].boardFromMs);
  EXPECT_EQ(back->messages[0].boardToMs, 900.0);
  EXPECT_EQ(back->messages[0].at, 1.7e12);
}

// Titles come from the student's messages: greetings are passed over for a later text that
// qualifies, and runs of white space become one blank. A text of 48 characters stays whole, while
// one of 60 is cut to 47 plus the ellipsis. A short text such as "ok" is still used when there is
// nothing better.
TEST_F(ChatStore, TitlesSkipGreetingsAndShortTextsWhenAnotherQualifies) {
  const std::string question30 = "How do I solve x squared = 4?";
  ASSERT_EQ(question30.size(), 29u);
  const std::string q30 = question30 + "!";
  const std::string long60(60, 'q');
  const std::string exact48(48, 'w');
  struct Case {
    std::vector<std::string> texts;
    std::string title;
  } cases[] = {
      {{"hi", "Hello!", q30}, q30},
      {{long60}, std::string(47, 'q') + kEllipsis},
      {{exact48}, exact48},
      {{"\xF0\x9F\x8E\xA4 ok"}, "ok"},
      {{"  spaced \n  out   words "}, "spaced out words"},
      {{}, "New conversation"},
  };
  for (const auto& c : cases) {
    std::vector<ChatMessage> messages;
    for (const auto& t : c.texts) messages.push_back(said(t, true));
    // The reply is added to each case, so the case without student texts shows that a tutor's
    // message does not supply a title.
    messages.push_back(said("a reply", false));
    EXPECT_EQ(ChatThread::titleFrom(messages), c.title);
  }
}

// The reply wins over the later card, and its last caption is shown instead of its text. With no
// reply the card's text wins over the student's question.
TEST_F(ChatStore, PreviewPrefersTheLatestTutorLineThenACardThenTheStudent) {
  ChatMessage reply = said("first", false);
  reply.captions = {"first", "second line"};
  ChatMessage card = said("Ruvo explained this", false);
  card.boardToMs = 10;
  EXPECT_EQ(ChatThread::previewFrom({said("q", true), reply, card}), "second line");
  EXPECT_EQ(ChatThread::previewFrom({said("q", true), card}), "Ruvo explained this");
  EXPECT_EQ(ChatThread::previewFrom({said("\xF0\x9F\x8E\xA4 spoken", true)}), "spoken");
  EXPECT_EQ(ChatThread::previewFrom({}), "");
}

// Comparing message counts would miss this change, as both lists hold two messages; the second
// snapshot must still replace the stored reply with the card.
TEST_F(ChatStore, SnapshotNoticesAChangedListOfTheSameLength) {
  run(threads->load());
  state.chat = {said("Explain fractions", true), said("Sure", false)};
  threads->snapshot();
  // The turn's lines fold into one message and its card follows: the count stays at two.
  ChatMessage card = said("Ruvo explained this", false);
  card.boardToMs = 500;
  state.chat = {said("Explain fractions", true), card};
  threads->snapshot();
  ASSERT_EQ(threads->active()->messages.size(), 2u);
  EXPECT_TRUE(threads->active()->messages[1].boardToMs);
}

TEST_F(ChatStore, NewOpenAndRemoveKeepOneActiveThread) {
  run(threads->load());
  // Copied as a string because startNew, open and remove change activeId.
  const std::string first = *threads->activeId;
  threads->startNew();  // the active thread is empty: nothing happens
  EXPECT_EQ(threads->threads.size(), 1u);
  state.chat = {said("Photosynthesis please", true)};
  clock.advance(async::Millis(10));
  threads->startNew();
  ASSERT_EQ(threads->threads.size(), 2u);
  const std::string second = *threads->activeId;
  EXPECT_NE(second, first);
  EXPECT_TRUE(state.chat.empty());
  // The message comes back because startNew put the live list into the first thread before
  // clearing it.
  threads->open(first);
  ASSERT_EQ(state.chat.size(), 1u);
  threads->remove(first);
  EXPECT_EQ(*threads->activeId, second);
  threads->remove(second);
  ASSERT_EQ(threads->threads.size(), 1u);
  EXPECT_EQ(threads->active()->title, "New conversation");
}

TEST_F(ChatStore, SavedThreadsReadBackAndTheBackupHoldsTheDocumentBefore) {
  run(threads->load());
  state.chat = {said("What is a prime?", true), said("A number with two divisors.", false)};
  run(threads->save());
  const std::string firstSave = slurp(file(ChatThreads::kDocument));
  state.chat.push_back(said("Is 1 prime?", true));
  run(threads->save());
  // The second save keeps the previous document byte for byte as the backup, so the backup is one
  // save behind.
  EXPECT_EQ(slurp(file(ChatThreads::kBackup)), firstSave);
  auto doc = document();
  EXPECT_EQ(doc["threads"][0]["title"], "What is a prime?");
  EXPECT_EQ(doc["threads"][0]["messages"].size(), 3u);

  auto again = reloaded();
  ASSERT_NE(again->active(), nullptr);
  EXPECT_EQ(again->active()->messages.size(), 3u);
  EXPECT_EQ(state.chat.size(), 3u);
}

TEST_F(ChatStore, AnUnreadableDocumentIsMovedAsideAndTheBackupRead) {
  run(threads->load());
  state.chat = {said("Backed up question", true)};
  run(threads->save());
  run(threads->save());  // the first document is now also the backup
  // This is valid JSON with a title of the wrong type. Such a type error rejects the whole
  // document, unlike an empty id, which costs only its own thread.
  spit(file(ChatThreads::kDocument), "{\"threads\":[{\"id\":\"k1\",\"title\":7}]}");
  auto again = reloaded();
  ASSERT_NE(again->active(), nullptr);
  EXPECT_EQ(again->active()->title, "Backed up question");
  int aside = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("chat_threads.json.unreadable-", 0) == 0) {
      ++aside;
      EXPECT_EQ(slurp(e.path().string()), "{\"threads\":[{\"id\":\"k1\",\"title\":7}]}");
    }
  EXPECT_EQ(aside, 1);
  run(again->save());  // the next save writes beside it, never over it
  EXPECT_EQ(again->threads.size(), 1u);
}

TEST_F(ChatStore, TurnsBecomeCardsWithTheirOwnClipRanges) {
  run(threads->load());
  state.beginChatBoardRecording("Explain slopes");
  state.chat = {said("Explain slopes", true)};
  turn(2, 2000, 3);
  state.chat.push_back(said("And negative ones?", true));
  // The command count is a running total, so this turn adds two lines to the first two. Its clips
  // follow the three already recorded, giving the half-open range 3 to 5, and its board span
  // starts where the previous turn ended, at 2000.
  turn(4, 5230, 2);
  ASSERT_EQ(threads->active()->messages.size(), 4u);
  const auto& a = threads->active()->messages[1];
  const auto& b = threads->active()->messages[3];
  EXPECT_EQ(a.text, "Ruvo explained this");
  EXPECT_EQ(std::make_pair(a.clipFrom, a.clipTo), std::make_pair(0, 3));
  EXPECT_EQ(std::make_pair(b.clipFrom, b.clipTo), std::make_pair(3, 5));
  EXPECT_EQ(*b.boardFromMs, 2000.0);
  EXPECT_EQ(*b.boardToMs, 5230.0);

  // nothing drawn since: no card
  std::string log = turn(4, 5230, 0);
  EXPECT_NE(log.find("[chatboard] turn drew nothing new \xE2\x80\x94 to=5230.0 from=5230.0"), std::string::npos) << log;
  EXPECT_EQ(threads->active()->messages.size(), 4u);

  // the board and its clips are on disk
  const std::string boardFile = file("chat_board_" + *threads->activeId + ".json");
  auto board = tutor::BoardSession::decode(slurp(boardFile));
  ASSERT_TRUE(board);
  EXPECT_EQ(board->cmds->size(), 4u);
  ASSERT_EQ(board->clips->size(), 5u);
  // The board file holds the clip names; the audio of each clip lies in a file of its own.
  for (const auto& c : *board->clips) EXPECT_TRUE(fs::exists(file(c.name))) << c.name;
}

TEST_F(ChatStore, AContinuedThreadAppendsTheNewSessionAfterItsBoard) {
  run(threads->load());
  state.beginChatBoardRecording("Explain slopes");
  state.chat = {said("Explain slopes", true)};
  turn(2, 2000, 1);
  state.chat.push_back(said("More", true));
  turn(3, 4000, 1);
  // The copy keeps the old command and clip lists through shared pointers to const vectors, so
  // later appends cannot alter what the comparison below uses.
  const auto before = *threads->active()->board;
  const ChatMessage secondCard = threads->active()->messages[3];

  // the session ends; a later one continues the thread on a board that starts at 0 again
  state.endChatBoardRecording();
  state.stopOscal();
  clock.advance(async::Millis(60'000));
  auto again = reloaded();
  state.beginChatBoardRecording("Again");
  state.chat.push_back(said("Once more", true));
  // One command in all, counted afresh for the new session; together with the three stored ones it
  // makes the four checked at the end.
  turn(1, 1500, 1);
  const ChatThread& t = *again->active();
  ASSERT_EQ(t.messages.size(), 6u);
  const ChatMessage& card = t.messages[5];
  // The new session's times are shifted past the stored board: the card starts at the old end,
  // 4000, and its clip follows the two earlier ones as range 2 to 3.
  EXPECT_EQ(*card.boardFromMs, 4000.0);
  EXPECT_GT(*card.boardToMs, 4000.0);
  EXPECT_EQ(std::make_pair(card.clipFrom, card.clipTo), std::make_pair(2, 3));
  EXPECT_GT(card.boardStartMs, 4000.0);
  // the earlier card still replays the same commands and clips
  ASSERT_TRUE(t.board);
  EXPECT_EQ(t.board->commandsAt(*secondCard.boardToMs), before.commandsAt(*secondCard.boardToMs));
  ASSERT_EQ(t.board->clips->size(), 3u);
  for (int i = secondCard.clipFrom; i < secondCard.clipTo; ++i)
    EXPECT_EQ((*t.board->clips)[i].name, (*before.clips)[i].name);
  EXPECT_EQ(t.board->cmds->size(), 4u);
}

TEST_F(ChatStore, RemovingAThreadDeletesItsFilesOnceSavedAndNoOtherThreads) {
  // One id is a prefix of the other, so deleting by a bare "chat_clip_abc" match would also take
  // the files of abcd.
  spit(file(ChatThreads::kDocument),
       R"({"activeId":"abcd","threads":[{"id":"abc","messages":[{"text":"x","isUser":true}]},)"
       R"({"id":"abcd","messages":[{"text":"y","isUser":true}]}]})");
  const std::vector<std::string> mine = {"chat_board_abc.json", "chat_clip_abc_1_0", "chat_photo_abc_2",
                                         "chat_ink_abc_3"};
  const std::vector<std::string> theirs = {"chat_board_abcd.json", "chat_clip_abcd_1_0", "chat_photo_abcd_2",
                                           "chat_ink_abcd_3"};
  for (const auto& n : mine) spit(file(n), "m");
  for (const auto& n : theirs) spit(file(n), "t");
  run(threads->load());
  threads->remove("abc");
  // Deleting earlier would leave a stored document naming files that are gone, should the process
  // end before the save.
  for (const auto& n : mine) EXPECT_TRUE(fs::exists(file(n))) << n << " went before the document was saved";
  clock.advance(async::Millis(2000));  // the debounced save
  EXPECT_EQ(document()["threads"].size(), 1u);
  for (const auto& n : mine) EXPECT_FALSE(fs::exists(file(n))) << n;
  for (const auto& n : theirs) EXPECT_TRUE(fs::exists(file(n))) << n;
}

TEST_F(ChatStore, PicturesAreCachedAndNamesLeavingTheDirectoryReadAsMissing) {
  run(threads->load());
  auto name = run(threads->attachPicture({9, 8, 7}, "ink"));
  ASSERT_TRUE(name);
  EXPECT_EQ(name->rfind("chat_ink_" + *threads->activeId + "_", 0), 0u);
  EXPECT_EQ(run(threads->pictureBytes(*name)), std::vector<uint8_t>({9, 8, 7}));
  // The file really exists, so an empty result shows that the name was refused and not merely that
  // nothing was found.
  spit(dir + "/../outside", "secret");
  EXPECT_FALSE(run(threads->pictureBytes("../outside")));
  EXPECT_FALSE(run(threads->clipBytes("../outside")));
  EXPECT_FALSE(run(threads->clipBytes("a/b")));
  std::error_code ec;
  fs::remove(dir + "/../outside", ec);
}

TEST_F(ChatStore, ASaverKilledMidWayLeavesADocumentWithEveryReturnedSave) {
  run(threads->load());
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    for (int i = 1; i < 100000; ++i) {
      // The long tail makes the document grow quickly, giving the kill more writing to interrupt.
      state.chat.push_back(said("message " + std::to_string(i) + std::string(200, 'x'), true));
      auto saving = threads->save();
      // The child runs no scheduler, so the save must be finished when the call returns. The
      // number goes into the pipe only after that, which makes each number read by the parent a
      // save that has returned.
      if (!saving.done()) ::_exit(3);
      if (::write(report[1], &i, sizeof i) != sizeof i) ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int last = 0, n = 0;
  pollfd ready{report[0], POLLIN, 0};
  while (last < 40 && ::poll(&ready, 1, 10'000) == 1 && ::read(report[0], &n, sizeof n) == sizeof n) last = n;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  while (::read(report[0], &n, sizeof n) == sizeof n) last = n;  // saves returned before the kill
  ::close(report[0]);
  ASSERT_GE(last, 40);
  auto doc = document();
  // There may be more messages than reported, because the kill can land after a save finished and
  // before its number was written.
  EXPECT_GE(doc["threads"][0]["messages"].size(), static_cast<size_t>(last));
}

// Both stores set state.onTurnOver and the later one owns it. Disposing the older must leave the
// hook alone, or turns would no longer reach the store in use.
TEST_F(ChatStore, DisposeLeavesANewerStoresTurnHook) {
  auto newer = std::make_unique<ChatThreads>(state);
  threads->dispose();
  EXPECT_TRUE(static_cast<bool>(state.onTurnOver));
  newer->dispose();
  EXPECT_FALSE(static_cast<bool>(state.onTurnOver));
}

}  // namespace
}  // namespace plumo::app::test
