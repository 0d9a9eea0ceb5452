// The narration audio through GStreamer's playbin: two 0.4 s WAVs served by a fake on 127.0.0.1
// play in order to the end on a silent sink that keeps time, driving the lesson player's position.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "desk/lesson/lesson_player.h"
#include "tests/desk/lesson/lesson_builders.h"
#include "tests/support/fake_server.h"

namespace plumo::desk {
namespace {

// 16-bit mono PCM at 8 kHz: a quiet tone `seconds` long.
std::string wav(double seconds) {
  const uint32_t rate = 8000, samples = static_cast<uint32_t>(seconds * rate), data = samples * 2;
  std::string out;
  auto u32 = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&out](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  out += "RIFF";
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(data);
  for (uint32_t i = 0; i < samples; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(800 * std::sin(i * 0.2))));
  return out;
}

// Runs the default main context until `done` holds or the bound passes.
bool pumpFor(std::chrono::seconds bound, const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < until)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  return done();
}

TEST(GstLessonMedia, TwoItemsPlayInOrderToTheEnd) {
  plumo::test::FakeServer server;
  const std::string clip = wav(0.4);
  for (const char* path : {"/audio/1.wav", "/audio/2.wav"}) {
    server.http().Get(path, [&server, &clip](const httplib::Request& req, httplib::Response& res) {
      server.record(req);
      res.set_content(clip, "audio/wav");
    });
  }
  server.start();

  auto b1 = test::beat("b1", "first"), b2 = test::beat("b2", "second");
  test::timed(b1, 0.4, {}, server.url() + "/audio/1.wav");
  test::timed(b2, 0.4, {}, server.url() + "/audio/2.wav");
  LessonPlayer player(test::lessonOf({b1, b2}), std::nullopt, [] { return makeGstLessonMediaPlayer("fakesink sync=true"); });
  std::vector<int64_t> positions;
  player.addListener([&] { positions.push_back(player.positionMs()); });
  player.play();
  ASSERT_TRUE(pumpFor(std::chrono::seconds(20), [&] { return !player.playing(); }));

  EXPECT_EQ(player.positionMs(), 800);
  auto seen = server.seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/audio/1.wav");
  EXPECT_EQ(seen.back().path, "/audio/2.wav");
  // The position came from the audio: reports inside the first item, then inside the second.
  bool first = false, second = false;
  for (int64_t p : positions) {
    first |= p > 0 && p < 400;
    second |= p >= 400 && p < 800;
  }
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  player.dispose();
  server.stop();
}

}  // namespace
}  // namespace plumo::desk
