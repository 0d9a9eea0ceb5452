// The GStreamer player reads clip lengths from WAV headers and Ogg Opus pages, refuses other bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "tutor/client/audio_player.h"

namespace plumo::tutor {
namespace {

// Writes minimal WAV and Ogg Opus clips in memory, loads them into the GStreamer player and
// compares the reported lengths. Each call's task is expected to be done on return, so the test
// drives no scheduler. Init comes before the loads.
std::vector<uint8_t> wav(uint32_t sampleRate, uint32_t dataBytes) {
  std::vector<uint8_t> b;
  auto put = [&](const char* s) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(s[i]));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  put("RIFF");
  u32(36 + dataBytes);
  put("WAVE");
  put("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(sampleRate);
  u32(sampleRate * 2);
  u16(2);
  u16(16);
  put("data");
  u32(dataBytes);
  b.resize(b.size() + dataBytes);
  return b;
}

std::vector<uint8_t> oggPage(uint64_t granule, const std::string& body) {
  std::vector<uint8_t> b = {'O', 'g', 'g', 'S', 0, 0};
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(granule >> (8 * i)));
  // Six bytes and the eight of the granule make 14; the other 12 are serial, sequence and
  // checksum, left at zero.
  b.resize(26, 0);
  b.push_back(1);
  b.push_back(static_cast<uint8_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

TEST(GstPlayer, ClipLengthsComeFromTheirHeaders) {
  auto player = makeGstAudioPlayer();
  auto init = player->init();
  ASSERT_TRUE(init.done());
  // 48000 bytes at 16000 samples of two bytes per second last 1.5 s.
  auto a = player->load("tts_1", wav(16000, 32000 * 3 / 2));
  ASSERT_TRUE(a.done());
  EXPECT_EQ(player->length(a.get()).count(), 1500);

  std::string head = std::string("OpusHead") + '\x01' + '\x01' + std::string("\x38\x01", 2) + std::string(8, '\0');
  auto ogg = oggPage(0, head);
  // The last granule is 96312; less the pre-skip of 312 that leaves 96000 samples at 48 kHz.
  auto last = oggPage(312 + 48000 * 2, "audio");
  ogg.insert(ogg.end(), last.begin(), last.end());
  auto b = player->load("wb_1", ogg);
  ASSERT_TRUE(b.done());
  EXPECT_EQ(player->length(b.get()).count(), 2000);  // 312 samples of pre-skip

  auto bad = player->load("wb_2", {1, 2, 3, 4});
  // Refused bytes do not make load itself throw: the task completes and get() raises the error.
  ASSERT_TRUE(bad.done());
  EXPECT_THROW(bad.get(), std::runtime_error);
}

}  // namespace
}  // namespace plumo::tutor
