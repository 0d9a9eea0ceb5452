/*
 * Plays a generated WebM clip from the local server and checks that addresses other than HTTP are
 * refused. The player reports being in play as soon as open() succeeds, but its first frame comes
 * later, so the test pumps the main loop until there is one.
 */
#include "ui/media/video_player.h"

#include <gtest/gtest.h>

#include "tests/ui/media/media_fixture.h"

namespace plumo::ui {
namespace {

TEST(VideoPlayer, PlaysFramesFromTheNetwork) {
  std::string webm = test::testWebm();
  // testWebm() returns an empty string when its pipeline can't be built; stopping here keeps that
  // apart from a fault in the player.
  ASSERT_GT(webm.size(), 100u);
  test::MediaServer server({{"/clip.webm", {webm, "video/webm"}}});
  VideoPlayer player;
  int changes = 0;
  player.setOnChange([&] { ++changes; });
  ASSERT_TRUE(player.open(server.url("/clip.webm")));
  EXPECT_TRUE(player.playing());
  ASSERT_TRUE(test::pumpUntil([&] { return player.frame() != nullptr; }));
  EXPECT_EQ(cairo_image_surface_get_width(player.frame()), 160);
  EXPECT_GT(changes, 0);
  EXPECT_GT(player.bytesRead(), 0u);
  player.pause();
  EXPECT_FALSE(player.playing());
}

TEST(VideoPlayer, OnlyHttpAddresses) {
  VideoPlayer player;
  EXPECT_FALSE(player.open("file:///etc/passwd"));
  EXPECT_FALSE(player.open("rtsp://127.0.0.1/x"));
  EXPECT_EQ(player.frame(), nullptr);
}

}  // namespace
}  // namespace plumo::ui
