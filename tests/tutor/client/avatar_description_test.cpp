// The avatar description format, which clip a state plays, frame timing, the voice of a selection
// and the seven shipped avatars.
#include "tutor/client/avatar_description.h"

#include <gtest/gtest.h>

namespace plumo::tutor {
namespace {

// Feeds short JSON descriptions to the avatar parser and checks what is kept, defaulted, dropped
// or refused. The later tests take parsed or hand-built specs and clips through the lookups made
// while an avatar is on screen: the clip for a state, the frame for an elapsed time, the voice for
// a selection and the anchor while watching. The last test reads the real catalogue from the
// build's assets. This complete clip is reused wherever a test is about something other than the
// clip itself.
const char* kClip = R"({"file":"x.png","size":[64,64],"grid":[4,1],"frames":4,"fps":10})";

// extra is pasted in front of "states", so it has to bring its own trailing comma.
std::string describe(const std::string& states, const std::string& extra = "") {
  return "{" + extra + "\"states\":{" + states + "}}";
}

TEST(AvatarSpec, ReadsClipsInOrderWithDefaultsAndFocus) {
  auto spec = AvatarSpec::parse(describe(std::string("\"watch\":") + kClip + ",\"idle\":" + kClip, "\"focus\":[0.4,0.2,2],"),
                                "c");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->id, "c");
  EXPECT_EQ(spec->name, "c");
  EXPECT_EQ(spec->voice, "female");
  ASSERT_EQ(spec->clips.size(), 2u);
  EXPECT_EQ(spec->clips[0].first, AvatarState::watch);  // description order, not sorted
  EXPECT_EQ(spec->anchorX, 0.4);
  EXPECT_EQ(spec->scale, 2.0);

  // A focus with a single number is ignored as a whole: anchorX is the default 0.5, not the 0.1
  // given.
  auto one = AvatarSpec::parse(describe(std::string("\"idle\":") + kClip, "\"focus\":[0.1],\"id\":\"z\","), "c");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->anchorX, 0.5);
  EXPECT_EQ(one->anchorY, 0.3);
  EXPECT_EQ(one->assetPath(one->clips[0].second), "avatars/z/x.png");  // paths follow the id
}

// Each description holds a single idle clip, so dropping that clip leaves nothing to play and
// parse returns no value. That is how has_value shows whether the clip was kept. A frame count of
// 0.9 counts as incomplete too.
TEST(AvatarSpec, IncompleteClipsAreSkippedAndWrongTypesRefuseTheDescription) {
  struct Case {
    const char* clip;
    bool kept;
  } cases[] = {
      {R"({"file":"x.png","size":[64,64],"grid":[4,1],"frames":4,"fps":10})", true},
      {R"({"size":[64,64],"grid":[4,1],"frames":4,"fps":10})", false},
      {R"({"file":"x.png","size":[64],"grid":[4,1],"frames":4,"fps":10})", false},
      {R"({"file":"x.png","size":[64,64],"grid":[4,1],"frames":0.9,"fps":10})", false},
      {R"({"file":"x.png","size":[64,64],"grid":[4,1],"frames":4})", false},
      {R"({"file":"x.png","size":[64,64],"grid":[0,1],"frames":4,"fps":10})", false},  // no column to paint
  };
  for (const auto& c : cases) {
    auto spec = AvatarSpec::parse(describe(std::string("\"idle\":") + c.clip), "a");
    EXPECT_EQ(spec.has_value(), c.kept) << c.clip;
  }
  // An unknown state name is dropped like an incomplete clip, which again leaves the description
  // empty.
  EXPECT_FALSE(AvatarSpec::parse(describe(std::string("\"dance\":") + kClip), "a"));
  EXPECT_FALSE(AvatarSpec::parse("not json", "a"));
  // A member of the wrong type throws, unlike text that is not JSON, which gives no value. Callers
  // have to handle both outcomes.
  EXPECT_THROW(AvatarSpec::parse(describe(std::string("\"idle\":") + kClip, "\"id\":5,"), "a"), std::invalid_argument);
  EXPECT_THROW(AvatarSpec::parse(describe(R"("idle":{"file":"x","size":"big","grid":[1,1],"frames":1,"fps":1})"), "a"),
               std::invalid_argument);
}

// The file names w, i and l tell which clip was picked. A state's own clip comes first, then
// listen, then idle, and then the first clip in the description.
TEST(AvatarSpec, AStateWithoutAClipFallsBackToListenIdleThenTheFirst) {
  auto clip = [](const char* file) {
    return std::string(R"({"file":")") + file + R"(","size":[8,8],"grid":[1,1],"frames":1,"fps":1})";
  };
  auto only = AvatarSpec::parse(describe("\"watch\":" + clip("w")), "a");
  ASSERT_TRUE(only);
  for (auto s : {AvatarState::idle, AvatarState::hi, AvatarState::write}) EXPECT_EQ(only->clipFor(s)->file, "w");
  auto full = AvatarSpec::parse(describe("\"watch\":" + clip("w") + ",\"idle\":" + clip("i") + ",\"listen\":" + clip("l")), "a");
  EXPECT_EQ(full->clipFor(AvatarState::hi)->file, "l");
  EXPECT_EQ(full->clipFor(AvatarState::watch)->file, "w");
  auto noListen = AvatarSpec::parse(describe("\"watch\":" + clip("w") + ",\"idle\":" + clip("i")), "a");
  EXPECT_EQ(noListen->clipFor(AvatarState::explain)->file, "i");
}

// Samples the clip every 100'000 microseconds, which is exactly one frame at 10 fps, so entry i is
// the frame shown on step i.
std::vector<int> framesOf(AvatarLoop loop, int frames, int count) {
  AvatarClip c;
  c.frames = frames;
  c.fps = 10;
  c.loop = loop;
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(avatarFrameAt(c, i * 100'000LL).frame);
  return out;
}

TEST(AvatarSpec, FramesFollowTheLoopMode) {
  // The end frames are not doubled at the turn, so four frames repeat every 6 steps: 0 1 2 3 2 1,
  // then 0 again.
  EXPECT_EQ(framesOf(AvatarLoop::pingpong, 4, 8), std::vector<int>({0, 1, 2, 3, 2, 1, 0, 1}));
  EXPECT_EQ(framesOf(AvatarLoop::loop, 4, 6), std::vector<int>({0, 1, 2, 3, 0, 1}));
  EXPECT_EQ(framesOf(AvatarLoop::once, 4, 6), std::vector<int>({0, 1, 2, 3, 3, 3}));
  AvatarClip once;
  once.frames = 4;
  once.fps = 10;
  once.loop = AvatarLoop::once;
  // Four frames at 10 fps last 400'000 microseconds; one microsecond earlier the last frame is
  // still running.
  EXPECT_FALSE(avatarFrameAt(once, 399'999).finished);
  EXPECT_TRUE(avatarFrameAt(once, 400'000).finished);
  // A time before the start is held at frame 0 rather than giving a negative index.
  EXPECT_EQ(avatarFrameAt(once, -5), (AvatarFrame{0, false}));
  AvatarClip single;
  EXPECT_EQ(avatarFrameAt(single, 123456), (AvatarFrame{0, true}));
}

// The result is a voice to change to: it is empty when the avatar found already has the voice
// passed last, and also when there are no avatars at all.
TEST(AvatarSpec, VoiceOfASelectionFallsBackToTheFirstAvatar) {
  AvatarSpec b, c;
  b.id = "b";
  b.voice = "male";
  c.id = "c";
  c.voice = "female";
  EXPECT_EQ(voiceForSelection("a", {b, c}, "female"), "male");  // no "a": the first avatar's voice
  EXPECT_EQ(voiceForSelection("c", {b, c}, "female"), std::nullopt);
  EXPECT_EQ(voiceForSelection("c", {b, c}, "male"), "female");
  EXPECT_EQ(voiceForSelection("a", {}, "male"), std::nullopt);
}

// The anchor is 1 - x of the pen, held to 0..1: 0.25 gives 0.75, -0.5 would give 1.5 and becomes
// 1, and 1.5 would give -0.5 and becomes 0. Without a pen, or in the listen state, there is none.
TEST(AvatarSpec, TheWatchAnchorMirrorsThePenOnlyWhileWatching) {
  using P = std::pair<double, double>;
  struct Case {
    AvatarState state;
    std::optional<P> pen;
    std::optional<double> scrub;
  } cases[] = {
      {AvatarState::watch, P{0.25, 0.9}, 0.75}, {AvatarState::watch, P{-0.5, 0}, 1.0},
      {AvatarState::watch, P{1.5, 0}, 0.0},     {AvatarState::watch, std::nullopt, std::nullopt},
      {AvatarState::listen, P{0.25, 0}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(avatarWatchAnchor(c.state, c.pen), c.scrub) << avatarStateName(c.state);
}

TEST(AvatarSpec, TheSevenShippedAvatarsReadWithEveryState) {
  auto all = loadAvatarCatalogue(PLUMO_BUILD_ASSETS);
  // Stops the test on a wrong count, since all[0] below needs an element.
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0].id, "a");
  EXPECT_EQ(all[0].voice, "female");
  for (const auto& a : all) {
    EXPECT_EQ(a.clips.size(), 6u) << a.id;
    EXPECT_TRUE(a.tile) << a.id;
  }
}

}  // namespace
}  // namespace plumo::tutor
