// Clip lengths read from the containers the tutor sends: PCM WAV and Ogg Opus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "app/platform/audio_player.h"

namespace plumo::test {
namespace {

// Builds small WAV and Ogg Opus byte vectors in memory and feeds them to the length reader and to
// a real player. The append helpers write integers low byte first, as RIFF expects, so the clip
// builders can lay out headers field by field. The player tests follow the order init, load, then
// play or dispose, and they skip when init throws, so a machine without playback elements does not
// fail them.
void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void tag(std::vector<uint8_t>& b, const char* t) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i]));
}

// The data chunk's size field takes declared while dataBytes zero bytes follow, so a test can make
// the header disagree with the content.
std::vector<uint8_t> wav(uint32_t byteRate, uint32_t dataBytes, uint32_t declared) {
  std::vector<uint8_t> b;
  tag(b, "RIFF");
  put32(b, 36 + dataBytes);
  tag(b, "WAVE");
  tag(b, "LIST");  // a chunk before "fmt " is skipped
  // An odd chunk size: RIFF pads chunks to an even length, so four bytes follow and a reader that
  // ignores the pad misses "fmt ".
  put32(b, 3);
  b.insert(b.end(), {'a', 'b', 'c', 0});
  tag(b, "fmt ");
  put32(b, 16);
  put16(b, 1);
  put16(b, 1);
  put32(b, byteRate / 2);
  put32(b, byteRate);
  put16(b, 2);
  put16(b, 16);
  tag(b, "data");
  put32(b, declared);
  b.resize(b.size() + dataBytes);
  return b;
}

// The payload is written as one segment with a one-byte length, so it must stay below 255 bytes.
std::vector<uint8_t> oggPage(uint64_t granule, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> b;
  tag(b, "OggS");
  b.push_back(0);
  b.push_back(0);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(granule >> (8 * i)));
  b.resize(b.size() + 12);  // serial, sequence, checksum
  b.push_back(1);
  b.push_back(static_cast<uint8_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

TEST(ClipLength, ReadsWavAndOggOpus) {
  EXPECT_EQ(app::clipLengthMs(wav(32000, 64000, 64000)), 2000);
  // 16000 bytes present at 32000 bytes per second give 500 ms.
  EXPECT_EQ(app::clipLengthMs(wav(32000, 16000, 0xFFFFFFFF)), 500) << "a streamed size counts what is there";
  // A zero byte rate must give 0 instead of a division by zero.
  EXPECT_EQ(app::clipLengthMs(wav(0, 100, 100)), 0);

  std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 0x01, 0x80, 0xBB, 0, 0, 0, 0, 0};
  auto ogg = oggPage(0, head);
  // Granules count 48 kHz samples including the pre-skip, 0x0138 = 312 in the head: 96000 / 48000
  // = 2 s.
  auto tail = oggPage(96000 + 312, {1, 2, 3});
  ogg.insert(ogg.end(), tail.begin(), tail.end());
  EXPECT_EQ(app::clipLengthMs(ogg), 2000);

  EXPECT_EQ(app::clipLengthMs({}), 0);
  EXPECT_EQ(app::clipLengthMs({'n', 'o', 'p', 'e', 0, 0, 0, 0, 0, 0, 0, 0}), 0);
}

TEST(AudioPlayer, RefusesBytesThatAreNoClip) {
  auto player = app::makeAudioPlayer();
  EXPECT_THROW(player->load("x", {1, 2, 3}), std::runtime_error) << "not initialised";
  try {
    player->init();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no GStreamer playback elements: " << e.what();
  }
  EXPECT_THROW(player->load("x", {1, 2, 3}), std::runtime_error);
  auto clip = player->load("w", wav(32000, 3200, 3200));
  EXPECT_EQ(player->lengthMs(clip), 100);
  player->dispose(clip);
  EXPECT_EQ(player->lengthMs(clip), 0);
}

// Start-up runs the framework's init on a worker while the app comes up; the player's own init
// may meet it half-way.
TEST(AudioPlayer, PlaysAClipToItsEndWhenTheFrameworkStartedOnAnotherThread) {
  std::thread early(app::initAudioFramework);
  auto player = app::makeAudioPlayer();
  try {
    player->init();
  } catch (const std::exception& e) {
    // Join before the skip returns: destroying a joinable std::thread terminates the process.
    early.join();
    GTEST_SKIP() << "no GStreamer playback elements: " << e.what();
  }
  early.join();
  auto handle = player->play(player->load("w", wav(32000, 3200, 3200)));
  // Polls for at least 5 s (500 x 10 ms) before giving up.
  for (int i = 0; i < 500 && player->isValid(handle); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(player->isValid(handle)) << "the 100 ms clip never reached its end";
}

}  // namespace
}  // namespace plumo::test
