// The composer against the hub (no tutor service reachable, or marked connected) and the thread
// store on real files.
#include "tutor/chat/chat_composer.h"

#include <gtest/gtest.h>

#include "tutor/chat/chat_threads.h"
#include "tests/app/state/state_fixture.h"

namespace plumo::app::test {
namespace {

// Each test starts with the thread store loaded and a stubbed rasteriser, so ink can be sent
// without a drawn pad. The four bytes it returns serve as a marker to recognise the stored picture
// by.
class Composer : public StateTest {
 protected:
  Composer() : threads(state), composer(state, threads) {
    run(threads.load());
    composer.rasterisePad = []() -> async::Task<std::optional<std::vector<uint8_t>>> {
      co_return std::vector<uint8_t>{0x89, 'P', 'N', 'G'};
    };
  }
  // Must stay above `composer`, which is constructed with a reference to it: members are built in
  // declaration order.
  ChatThreads threads;
  ChatComposer composer;
};

// One send with strokes but an empty field makes two messages, the picture first and then a stock
// sentence in place of the missing text.
TEST_F(Composer, InkWithoutTextSendsThePictureThenHereIsMyWorking) {
  state.ruvoConnected = true;
  composer.togglePad();
  composer.padStrokes(2);
  run(composer.send());
  ASSERT_EQ(state.chat.size(), 2u);
  EXPECT_EQ(state.chat[0].text, "my working");
  EXPECT_TRUE(state.chat[0].isAttachment);
  ASSERT_TRUE(state.chat[0].inkFile);
  EXPECT_EQ(run(threads.pictureBytes(*state.chat[0].inkFile)), std::vector<uint8_t>({0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(state.chat[1].text, "Here is my working.");
  EXPECT_TRUE(state.chatBoardRecording);
  EXPECT_TRUE(composer.padOpen);  // a send neither clears nor closes the pad
  EXPECT_TRUE(composer.padHasInk);
}

// The tutor is marked connected so that the empty chat can only come from the blank text, not from
// a failed connection.
TEST_F(Composer, NothingToSendDoesNothing) {
  state.ruvoConnected = true;
  composer.text = "   ";
  run(composer.send());
  EXPECT_TRUE(state.chat.empty());
}

TEST_F(Composer, AClosedPadIsNotSentAsWorkingAfterItReopens) {
  state.ruvoConnected = true;
  composer.togglePad();
  composer.padStrokes(1);
  composer.togglePad();  // closing drops the strokes
  composer.togglePad();
  composer.text = "Check this";
  run(composer.send());
  // Strokes that survived the closing would add a picture message before the text and make this 2.
  ASSERT_EQ(state.chat.size(), 1u);
  EXPECT_EQ(state.chat[0].text, "Check this");
}

// `ruvoConnected` stays unset here. The spaces around the text must survive too, so a failed send
// has to leave the field exactly as typed.
TEST_F(Composer, AnUnreachableTutorKeepsTheText) {
  composer.text = "  What is a vector?  ";
  run(composer.send());
  EXPECT_EQ(composer.text, "  What is a vector?  ");
  EXPECT_FALSE(composer.sending);
  EXPECT_EQ(composer.error, "Couldn't reach Ruvo");
  EXPECT_TRUE(state.chat.empty());
  // The transport's own words stay in the log, never in the chat.
  state.transportError = "ERR: refused";
  run(composer.send());
  EXPECT_EQ(composer.error, "Couldn't reach Ruvo");
}

TEST_F(Composer, AVoiceNoteWhileTheMicrophoneIsOpenDoesNothing) {
  state.ruvoConnected = true;
  state.micOpen = true;
  run(composer.voiceNote());
  EXPECT_FALSE(state.voiceNote);
  EXPECT_FALSE(composer.error);
}

TEST_F(Composer, AMicrophoneThatDoesNotOpenIsReported) {
  state.ruvoConnected = true;
  // The task is held rather than passed to run(), so the test can see `voiceNote` set while the
  // composer still waits for the microphone. Nothing opens it, and moving the test clock on by 600
  // ms ends the wait.
  auto note = composer.voiceNote();
  EXPECT_TRUE(state.voiceNote);
  clock.advance(async::Millis(600));
  EXPECT_TRUE(note.done());
  EXPECT_EQ(composer.error, "Couldn't open the microphone");
}

TEST_F(Composer, APhotoThatCannotBeSentIsNotKept) {
  state.ruvoConnected = true;
  // Two arbitrary bytes are not a readable image, so the photo must fail before any message is
  // added.
  run(composer.attachPhoto(std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(composer.error, "Couldn't read that photo");
  EXPECT_TRUE(state.chat.empty());
  // Cleared so that the check after the cancelled picker can't be met or broken by the first
  // photo's error.
  composer.error.reset();
  run(composer.attachPhoto(std::nullopt));  // a cancelled picker or camera
  EXPECT_FALSE(composer.error);
}

// Runs one table of picker results through photoFromFile(), with `sendPhoto` replaced by a
// recorder that accepts everything. "chosen" must stay the last case, because the checks after the
// loop read the chat it leaves behind.
TEST_F(Composer, APictureFromAFileIsSentAndKeptACancelKeepsNothingAFailingPickerSaysSo) {
  state.ruvoConnected = true;
  std::vector<std::vector<uint8_t>> sent;
  composer.sendPhoto = [&](std::vector<uint8_t> photo) -> async::Task<bool> {
    sent.push_back(std::move(photo));
    co_return true;
  };
  struct Case {
    const char* name;
    std::function<std::optional<std::vector<uint8_t>>()> picker;
    size_t messages;
    std::optional<std::string> error;
    std::string log;
  } cases[] = {
      {"cancelled", [] { return std::nullopt; }, 0, std::nullopt, ""},
      {"failing", []() -> std::optional<std::vector<uint8_t>> { throw std::runtime_error("no portal"); }, 0,
       "Couldn't open the file picker", "[chat] file picker failed: no portal\n"},
      {"chosen", [] { return std::vector<uint8_t>{0xFF, 0xD8, 0xFF}; }, 1, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    state.chat.clear();
    composer.error.reset();
    // The picker is called inside the coroutine, so the "failing" case throws while the composer
    // awaits the task. Capturing `c` by reference is fine because run() finishes within the same
    // pass of the loop.
    composer.pickImageFile = [&c]() -> async::Task<std::optional<std::vector<uint8_t>>> { co_return c.picker(); };
    ::testing::internal::CaptureStdout();
    run(composer.photoFromFile());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.log) << c.name;
    EXPECT_EQ(composer.error, c.error) << c.name;
    ASSERT_EQ(state.chat.size(), c.messages) << c.name;
  }
  // Unlike the chat, `sent` is not cleared between cases, so a count of 1 also shows that the
  // cancelled and failing pickers sent nothing.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(state.chat[0].text, "a photo of my working");
  ASSERT_TRUE(state.chat[0].inkFile);
  EXPECT_EQ(state.chat[0].inkFile->rfind("chat_photo_", 0), 0u);
  EXPECT_EQ(run(threads.pictureBytes(*state.chat[0].inkFile)), sent[0]);
}

// The error alone would not show that the connection is checked first, so the picker records
// whether it was called at all.
TEST_F(Composer, NoPickerOpensWhileTheTutorCannotBeReached) {
  bool opened = false;
  composer.pickImageFile = [&]() -> async::Task<std::optional<std::vector<uint8_t>>> {
    opened = true;
    co_return std::nullopt;
  };
  run(composer.photoFromFile());
  EXPECT_FALSE(opened);
  EXPECT_EQ(composer.error, "Couldn't reach Ruvo");
}

// Dictated text is appended as it comes: the space between "half" and "a" was already in the
// field.
TEST_F(Composer, DictationLandsInTheField) {
  composer.text = "half ";
  composer.dictated("a sentence");
  EXPECT_EQ(composer.text, "half a sentence");
}

}  // namespace
}  // namespace plumo::app::test
