// The avatar share of the hub: the chosen avatar and its voice, and the greeting on the fake clock.
#include <gtest/gtest.h>

#include "app/platform/preferences.h"
#include "tests/app/state/state_fixture.h"

namespace plumo::app::test {
namespace {

// Exercises the avatar choice, the voice that follows it, and the timed greeting, through the
// state of the StateTest fixture. Avatars are built here with a single idle clip, and a listener
// counts notifications so that tests can tell one change from several. The greeting tests move the
// fake clock and read avatarState after each step.
tutor::AvatarSpec avatarOf(const std::string& id, const std::string& voice) {
  tutor::AvatarSpec a;
  a.id = id;
  a.voice = voice;
  a.clips.push_back({tutor::AvatarState::idle, tutor::AvatarClip{}});
  return a;
}

class AvatarChoice : public StateTest {
 protected:
  // Resets the counter as it reads it, so each check covers just the steps since the previous one.
  int notifications() {
    int n = count;
    count = 0;
    return n;
  }
  AvatarChoice() {
    state.addListener([this] { ++count; });
  }
  int count = 0;
};

TEST_F(AvatarChoice, AFreshInstallWithoutAvatarATakesTheFirstAvatarsVoice) {
  state.loadAvatarSetting();
  // The id stays "a" until a list is loaded; the list below lacks it, so its first entry is used.
  EXPECT_EQ(state.avatarId, "a");
  run(state.loadAvatars(std::vector{avatarOf("b", "male"), avatarOf("c", "female")}));
  ASSERT_NE(state.avatar(), nullptr);
  EXPECT_EQ(state.avatar()->id, "b");
  EXPECT_EQ(state.voiceGender, "male");
  EXPECT_EQ(state.preferences->getString(prefkeys::kVoiceGender), "male");
}

TEST_F(AvatarChoice, ChoosingAnAvatarStoresItAndItsVoiceNotifyingOnce) {
  run(state.loadAvatars(std::vector{avatarOf("a", "female"), avatarOf("b", "female"), avatarOf("c", "male")}));
  notifications();
  run(state.setAvatar("b"));
  // Avatar b has the same voice as a, so this notification comes from the avatar change alone.
  EXPECT_EQ(notifications(), 1);
  EXPECT_EQ(state.preferences->getString("pref_avatar"), "b");
  run(state.setAvatar("c"));
  EXPECT_EQ(notifications(), 1);  // the voice change does the notifying
  EXPECT_EQ(state.voiceGender, "male");
  run(state.setAvatar("c"));
  EXPECT_EQ(notifications(), 0);
}

TEST_F(AvatarChoice, TheGreetingShowsForTwoSecondsEvenWithTheMicrophoneOpen) {
  state.micOpen = true;
  EXPECT_EQ(state.avatarState(), tutor::AvatarState::listen);
  state.startAvatarGreeting();
  EXPECT_EQ(state.avatarState(), tutor::AvatarState::hi);
  clock.advance(async::Millis(1999));
  EXPECT_EQ(state.avatarState(), tutor::AvatarState::hi);
  // This reaches 2000 ms, where the greeting has already ended.
  clock.advance(async::Millis(1));
  EXPECT_EQ(state.avatarState(), tutor::AvatarState::listen);
  state.micOpen = false;
  EXPECT_EQ(state.avatarState(), tutor::AvatarState::idle);
}

TEST_F(AvatarChoice, NoGreetingWhileTheTutorSpeaks) {
  state.ruvoSpeaking = true;
  state.startAvatarGreeting();
  EXPECT_EQ(state.avatarState(), tutor::AvatarState::explain);
  EXPECT_FALSE(state.avatarGreetingAt);
}

}  // namespace
}  // namespace plumo::app::test
