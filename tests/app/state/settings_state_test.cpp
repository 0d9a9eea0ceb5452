// Settings read from a real preferences file: defaults, clamping of stored indices, write-back.
#include <gtest/gtest.h>

#include "app/platform/preferences.h"
#include "tests/app/state/state_fixture.h"

namespace plumo::app::test {
namespace {

class Settings : public StateTest {};

// The preferences file lies in a new temporary directory, so no key is present and each value
// checked comes from the fallback.
TEST_F(Settings, FreshStoreGivesTheDefaults) {
  state.loadSettings();
  EXPECT_EQ(state.ruvoLanguage, "en");
  EXPECT_EQ(state.replyMode, RuvoReplyMode::subtitle);
  EXPECT_TRUE(state.rememberLastPage);
  EXPECT_FALSE(state.touchDrawDefault);
  EXPECT_EQ(state.themeMode, ThemeMode::system);
  EXPECT_EQ(state.accent, ThemeAccent::marigold);
  EXPECT_FALSE(state.profileName);
  EXPECT_FALSE(state.profileGoal);
}

// Indices past the end give the last choice and negative ones the first: reply 7 becomes off (2)
// and -3 becomes text (0). The third row is in range and passes unchanged. One state serves all
// rows, so each load must overwrite the values of the one before.
TEST_F(Settings, StoredIndicesAreClamped) {
  struct Case {
    int64_t reply, theme, accent;
    RuvoReplyMode replyMode;
    ThemeMode themeMode;
    ThemeAccent accentValue;
  } cases[] = {
      {7, 5, 9, RuvoReplyMode::off, ThemeMode::dark, ThemeAccent::sky},
      {-3, -1, -4, RuvoReplyMode::text, ThemeMode::system, ThemeAccent::marigold},
      {1, 1, 2, RuvoReplyMode::subtitle, ThemeMode::light, ThemeAccent::rose},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    state.preferences->setInt("pref_reply_mode", c.reply);
    state.preferences->setInt("pref_theme_mode", c.theme);
    state.preferences->setInt("pref_accent", c.accent);
    state.loadSettings();
    EXPECT_EQ(state.replyMode, c.replyMode);
    EXPECT_EQ(state.themeMode, c.themeMode);
    EXPECT_EQ(state.accent, c.accentValue);
  }
}

// Loading deletes the old key from the store itself, not just from what the state shows, and
// leaves the neighbouring name alone.
TEST_F(Settings, OldAgeKeyIsRemovedAndTheProfileKept) {
  state.preferences->setString("profile_age", "14");
  state.preferences->setString("profile_name", "Asha");
  state.loadSettings();
  EXPECT_FALSE(state.preferences->getString("profile_age"));
  EXPECT_EQ(state.profileName, "Asha");
}

// The cycle starts at the default, subtitle (1), and wraps: 2, then 0, then back to 1. Captions
// are checked after the first step only, when the mode has become off.
TEST_F(Settings, CyclingTheReplyModeStoresEachStepAndHidesCaptions) {
  state.loadSettings();
  state.subtitleVisible = true;
  std::vector<int64_t> stored;
  for (int i = 0; i < 3; ++i) {
    state.cycleReplyMode();
    stored.push_back(*state.preferences->getInt("pref_reply_mode"));
    if (i == 0) {
      EXPECT_FALSE(state.subtitleVisible);
    }
  }
  EXPECT_EQ(stored, (std::vector<int64_t>{2, 0, 1}));
  EXPECT_EQ(state.replyMode, RuvoReplyMode::subtitle);
}

// Four setters must give exactly four notifications. The getters return optionals, so a key that
// was not written compares unequal and fails the check.
TEST_F(Settings, SettersWriteBackAndNotify) {
  int notified = 0;
  listen([&] { ++notified; });
  state.setAccent(ThemeAccent::teal);
  state.setRememberLastPage(false);
  state.setTouchDrawDefault(true);
  state.setRuvoLanguage("ta");
  EXPECT_EQ(notified, 4);
  EXPECT_EQ(state.preferences->getInt("pref_accent"), 1);
  EXPECT_EQ(state.preferences->getBool("pref_remember_page"), false);
  EXPECT_EQ(state.preferences->getBool("pref_touch_default"), true);
  EXPECT_EQ(state.preferences->getString("pref_ruvo_lang"), "ta");
}

// The arguments are goal, name and stage, in that order; only the name has outer spaces to lose.
TEST_F(Settings, OnboardingNameIsStoredTrimmed) {
  run(state.saveOnboardingProfile("JEE", "  Asha  ", "11"));
  EXPECT_EQ(state.preferences->getString("profile_name"), "Asha");
  EXPECT_EQ(state.preferences->getString("profile_stage"), "11");
  EXPECT_EQ(state.profileGoal, "JEE");
}

}  // namespace
}  // namespace plumo::app::test
