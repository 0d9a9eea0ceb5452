/*
 * Checks how the start mode is chosen from the screen size and how a saved mode is read back from
 * the preferences. The first part is a plain table; the second works on a preferences file in a
 * temporary folder, which is reopened to act out a restart.
 */
#include "app/platform/app_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "app/platform/preferences.h"

using namespace plumo::app;
namespace fs = std::filesystem;

// Exactly 600 is already the full app. A size of zero or one that is not finite says nothing about
// the screen, so it gives the app too, even for NAN by 400.
TEST(AppMode, DefaultIsChatOnlyWhenTheShorterSideIsUnder600) {
  struct Case {
    LogicalSize screen;
    AppMode expected;
  } cases[] = {
      {{1024, 599}, AppMode::chat}, {{1024, 600}, AppMode::app}, {{599, 1024}, AppMode::chat},
      {{390, 844}, AppMode::chat},  {{1920, 1080}, AppMode::app}, {{0, 0}, AppMode::app},
      {{NAN, 400}, AppMode::app},   {{INFINITY, INFINITY}, AppMode::app},
  };
  for (const auto& c : cases)
    EXPECT_EQ(defaultModeFor(c.screen), c.expected) << c.screen.width << "x" << c.screen.height;
}

class AppModeStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "plumo-appmode-XXXXXX").string();
    dir = mkdtemp(t.data());
    reopen();
  }
  void TearDown() override {
    Preferences::resetForTests();
    fs::remove_all(dir);
  }
  // A fresh store over the same file, as after a restart.
  Preferences& reopen() {
    // The loaded store is dropped first, so later reads come from the file.
    Preferences::resetForTests();
    Preferences::setFilePath(dir + "/prefs.json");
    return Preferences::instance();
  }
  std::string dir;
};

TEST_F(AppModeStore, OnlyExactTextsAreRecognised) {
  EXPECT_EQ(loadAppMode(), std::nullopt);
  struct Case {
    const char* stored;
    std::optional<AppMode> expected;
  } cases[] = {{"chat", AppMode::chat}, {"app", AppMode::app}, {"App", std::nullopt},
               {"Chat", std::nullopt},  {"", std::nullopt},     {" chat", std::nullopt}};
  for (const auto& c : cases) {
    Preferences::instance().setString("app_mode", c.stored);
    EXPECT_EQ(loadAppMode(), c.expected) << '"' << c.stored << '"';
  }
  // A value of another type under the same key reads as no mode.
  Preferences::instance().setBool("app_mode", true);
  EXPECT_EQ(loadAppMode(), std::nullopt);
}

TEST_F(AppModeStore, SavedModeSurvivesARestart) {
  saveAppMode(AppMode::chat);
  EXPECT_EQ(reopen().getString("app_mode"), "chat");
  EXPECT_EQ(loadAppMode(), AppMode::chat);
  saveAppMode(AppMode::app);
  EXPECT_EQ(reopen().getString("app_mode"), "app");
  EXPECT_EQ(loadAppMode(), AppMode::app);
}
