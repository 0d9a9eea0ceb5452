// The atlas cache on the atlases drawn at build time: decoding, least recently used eviction,
// handles that outlive the cache's hold, and a file that does not decode.
#include "tutor/client/avatar_atlas_cache.h"

#include <gtest/gtest.h>

#include "tutor/client/avatar_description.h"

namespace plumo::tutor {
namespace {

AtlasHandle loaded(AvatarAtlasCache& cache, const std::string& path) {
  auto t = cache.load(path);
  EXPECT_TRUE(t.done());
  return t.get();
}

TEST(AvatarAtlasCache, AFourthAtlasEvictsTheLeastRecentlyUsed) {
  AvatarAtlasCache cache(3, PLUMO_BUILD_ASSETS);
  auto idle = loaded(cache, "avatars/a/idle.png");
  ASSERT_TRUE(idle);
  // a 4 x 2 grid of 128 px frames
  EXPECT_EQ(gdk_pixbuf_get_width(idle.get()), 512);
  EXPECT_EQ(gdk_pixbuf_get_height(idle.get()), 256);
  ASSERT_TRUE(loaded(cache, "avatars/a/hi.png"));
  ASSERT_TRUE(loaded(cache, "avatars/a/watch.png"));
  EXPECT_TRUE(cache.peek("avatars/a/idle.png"));  // idle is now the most recent; hi the oldest
  ASSERT_TRUE(loaded(cache, "avatars/b/idle.png"));
  EXPECT_EQ(cache.size(), 3);
  EXPECT_FALSE(cache.peek("avatars/a/hi.png"));
  EXPECT_TRUE(cache.peek("avatars/a/watch.png"));
  EXPECT_TRUE(cache.peek("avatars/a/idle.png"));
  cache.dispose();
  EXPECT_EQ(gdk_pixbuf_get_width(idle.get()), 512);  // the view's handle keeps its image
}

TEST(AvatarAtlasCache, AnUnreadableAtlasGivesNoneAndIsLogged) {
  AvatarAtlasCache cache(3, PLUMO_BUILD_ASSETS);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(loaded(cache, "avatars/a/avatar.json"));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Avatar] could not decode avatars/a/avatar.json: "), std::string::npos) << out;
  EXPECT_EQ(cache.size(), 0);
}

}  // namespace
}  // namespace plumo::tutor
