/*
 * Checks where the app keeps its data and settings, how the preferences file behaves across
 * reopening, failed writes and key prefixes, and how the device id, version label and window size
 * are worked out. The tests work in temporary folders and steer the path lookups through
 * environment variables. The preferences, the device id and the log context are shared by the
 * whole process, so tests that touch them reset them, and a reset followed by the same file path
 * stands for a restart.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/log/log.h"
#include "app/platform/data_dir.h"
#include "app/platform/device_id.h"
#include "app/platform/preferences.h"
#include "app/platform/window_size.h"
#include "tests/app/platform/scratch_env.h"

using namespace plumo::app;
namespace fs = std::filesystem;

using plumo::app::test_support::CwdGuard;
using plumo::app::test_support::EnvGuard;
using plumo::app::test_support::TempDir;

TEST(DataDir, OverrideAndHomeFallbacks) {
  TempDir tmp;
  EnvGuard data("PLUMO_DATA_DIR"), home("HOME"), profile("USERPROFILE");
  // The folder does not exist yet; resolving it creates it.
  data.set((tmp.path + "/d").c_str());
  EXPECT_EQ(resolveDataDir(), tmp.path + "/d");
  EXPECT_TRUE(fs::is_directory(tmp.path + "/d"));
  data.set("");  // empty counts as unset
  home.set(nullptr);
  // With no override and no HOME, USERPROFILE is next in line.
  profile.set(tmp.path.c_str());
  EXPECT_EQ(resolveDataDir(), tmp.path + "/.config/plumo_shell");
}

// A data directory that cannot be one says why, and leaves what is there as it was.
TEST(DataDir, APathThatCannotBeAFolderIsRefusedWithTheReason) {
  TempDir tmp;
  EnvGuard data("PLUMO_DATA_DIR");
  std::ofstream(tmp.path + "/file") << "notes";
  // The first path exists but is a plain file; the second lies beneath that file, so creating it
  // fails with the system's own reason.
  const struct {
    std::string dir, reason;
  } cases[] = {{tmp.path + "/file", "not a folder: " + tmp.path + "/file"},
               {tmp.path + "/file/sub", "could not create the folder " + tmp.path + "/file/sub: Not a directory"}};
  for (const auto& c : cases) {
    data.set(c.dir.c_str());
    try {
      resolveDataDir();
      ADD_FAILURE() << c.dir;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.reason);
    }
    // The path can still be asked for when the folder cannot be used.
    EXPECT_EQ(dataDirPath(), c.dir);
  }
  std::ifstream in(tmp.path + "/file");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "notes");
}

TEST(DataDir, FreshInstallIsClaimedOnce) {
  TempDir tmp;
  EXPECT_TRUE(claimFreshInstall(tmp.path));
  EXPECT_FALSE(claimFreshInstall(tmp.path));
  // The claim is kept as an empty marker file, which is why the second call answers false.
  EXPECT_EQ(fs::file_size(tmp.path + "/.plumo_initialized"), 0u);
}

TEST(DataDir, LibraryFolderFallsBackToTheDataDirectory) {
  TempDir tmp;
  fs::create_directories(tmp.path + "/chosen");
  EXPECT_EQ(resolveLibraryDir("/data", tmp.path + "/chosen"), tmp.path + "/chosen");
  // A chosen folder that is gone, an empty choice and no choice all give the data directory,
  // returned as it was passed in.
  EXPECT_EQ(resolveLibraryDir("/data", tmp.path + "/deleted"), "/data");
  EXPECT_EQ(resolveLibraryDir("/data", std::string()), "/data");
  EXPECT_EQ(resolveLibraryDir("/data", std::nullopt), "/data");
}

TEST(DataDir, ListsJsonFilesCaseSensitively) {
  TempDir tmp;
  fs::create_directories(tmp.path + "/dir.json");
  // Made out of order to show that the result is sorted. The folder named dir.json and the
  // upper-case ending are left out.
  for (const char* n : {"b.json", "a.json", "c.JSON", "d.txt"}) std::ofstream(tmp.path + "/" + n);
  EXPECT_EQ(listDirFiles(tmp.path), (std::vector<std::string>{tmp.path + "/a.json", tmp.path + "/b.json"}));
  EXPECT_TRUE(listDirFiles(tmp.path + "/missing").empty());
}

TEST(VersionLabel, ChannelAndBuild) {
  EXPECT_EQ(formatVersionLabel("1.4.0", "57", "beta"), "1.4.0.beta (57)");
  // A blank version becomes "unknown" and a blank build drops the brackets. The stable channel is
  // not shown, and outer spaces are trimmed.
  EXPECT_EQ(formatVersionLabel("", "", "beta"), "unknown.beta");
  EXPECT_EQ(formatVersionLabel(" 2.0 ", " ", "Stable"), "2.0");
}

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override { Preferences::resetForTests(); }
  void TearDown() override { Preferences::resetForTests(); }
  // A fixture member is destroyed after TearDown, so the store is reset before this goes.
  TempDir tmp;
};

TEST_F(PreferencesTest, TypedValuesSurviveAReopen) {
  std::string file = tmp.path + "/prefs.json";
  Preferences::setFilePath(file);
  auto& p = Preferences::instance();
  p.setInt("n", 42);
  p.setDouble("x", 0.5);
  p.setBool("launched", true);
  p.setString("s", "é");
  p.setStringList("l", {"a", "b"});
  Preferences::resetForTests();
  Preferences::setFilePath(file);
  auto& q = Preferences::instance();
  EXPECT_EQ(q.getInt("n"), 42);
  EXPECT_EQ(q.getDouble("x"), 0.5);
  EXPECT_EQ(q.getBool("launched"), true);
  EXPECT_EQ(q.getString("s"), "é");
  EXPECT_EQ(q.getStringList("l"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(q.getInt("s"), std::nullopt);  // wrong type reads as absent
  // Keys come back sorted, not in the order they were set.
  EXPECT_EQ(q.keys(), (std::vector<std::string>{"l", "launched", "n", "s", "x"}));
}

TEST_F(PreferencesTest, TheFileReadsAsOneJsonDocumentAfterEveryKindOfChange) {
  std::string file = tmp.path + "/prefs.json";
  Preferences::setFilePath(file);
  auto& p = Preferences::instance();
  // Reads the file afresh at each call, so the checks see what has reached the disk.
  auto text = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  p.setStringList("l", {"a", "b\nc"});
  p.setString("s", "x");
  p.setString("s", "y");  // a rewrite in place
  p.setInt("a", 1);
  p.remove("a");
  const auto doc = nlohmann::json::parse(text());
  EXPECT_EQ(doc, (nlohmann::json{{"l", {"a", "b\nc"}}, {"s", "y"}}));
  EXPECT_EQ(text(), doc.dump(2));  // laid out as a whole-document dump would be
  p.clear();
  EXPECT_EQ(text(), "{}");
}

// Covers both a changed value and a new key: a write that throws must leave neither in memory.
TEST_F(PreferencesTest, AFailedWriteLeavesMemoryAsTheFileHasIt) {
  const std::string dir = tmp.path + "/d";
  Preferences::setFilePath(dir + "/prefs.json");
  auto& p = Preferences::instance();
  p.setString("s", "old");
  p.setInt("t", 1);
  // The folder turns into a plain file: no write can land until it is back.
  fs::rename(dir, tmp.path + "/moved");
  std::ofstream(dir) << "not a folder";
  EXPECT_THROW(p.setString("s", "new"), std::exception);
  EXPECT_THROW(p.setString("u", "added"), std::exception);
  EXPECT_EQ(p.getString("s"), "old");
  EXPECT_EQ(p.getString("u"), std::nullopt);
  fs::remove(dir);
  // Removing the plain file leaves no folder at all, so this write has to create it again. The
  // earlier file sits in the moved folder, so the "old" found below was written from memory.
  p.setInt("t", 2);
  std::ifstream in(dir + "/prefs.json");
  EXPECT_EQ(nlohmann::json::parse(in), (nlohmann::json{{"s", "old"}, {"t", 2}}));
}

TEST_F(PreferencesTest, PrefixScopesKeysAndClear) {
  std::string file = tmp.path + "/prefs.json";
  Preferences::setFilePath(file);
  Preferences::instance().setString("device_id", "plain");
  Preferences::resetForTests();
  Preferences::setFilePath(file);
  // The prefix has to be set before the first instance() call; once the store is open, setting it
  // throws, as checked below.
  Preferences::setPrefix("plumo_test.");
  auto& p = Preferences::instance();
  EXPECT_EQ(p.getString("device_id"), std::nullopt);
  p.setBool("onboarded", true);
  // Clears only the keys under the prefix: the plain device_id is still there when the file is
  // reopened without one.
  p.clear();
  EXPECT_TRUE(p.keys().empty());
  EXPECT_THROW(Preferences::setPrefix("x."), std::logic_error);
  Preferences::resetForTests();
  Preferences::setFilePath(file);
  EXPECT_EQ(Preferences::instance().getString("device_id"), "plain");
}

TEST_F(PreferencesTest, WithoutHomeNothingLandsInTheWorkingDirectory) {
  TempDir cwd, profile;
  EnvGuard data("PLUMO_DATA_DIR"), home("HOME"), user("USERPROFILE");
  CwdGuard in(cwd.path);
  data.set(nullptr);
  home.set(nullptr);
  user.set(profile.path.c_str());
  const std::string config = profile.path + "/.config/plumo_shell";
  Preferences::instance().setInt("n", 1);  // the default file, as the app opens it
  EXPECT_EQ(Preferences::instance().filePath(), config + "/preferences.json");
  EXPECT_TRUE(fs::exists(config + "/preferences.json"));
  EXPECT_EQ(resolveDataDir(), config);
  EXPECT_EQ(preferencesPath(), config + "/preferences.json");

  // No usable variable (unset, or a relative path): the account's own home, never the working directory.
  const std::string account = getpwuid(getuid())->pw_dir;
  // The cast gives both list elements the type const char*; a bare nullptr beside a string literal
  // would not let the list's type be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), "somewhere"}) {
    home.set(value);
    user.set(value);
    EXPECT_EQ(preferencesPath(), account + "/.config/plumo_shell/preferences.json");
  }
  EXPECT_TRUE(fs::is_empty(cwd.path));
}

TEST_F(PreferencesTest, DeviceIdIsStoredOnceAndEmptyCountsAsNone) {
  Preferences::setFilePath(tmp.path + "/prefs.json");
  auto& p = Preferences::instance();
  p.setString("device_id", "");
  DeviceId::resetForTests();
  // With nothing usable stored and nothing from the supplier, an id of 16 lower-case hex digits is
  // made and saved.
  std::string id = DeviceId::ensure(p, [] { return std::optional<std::string>(); });
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(p.getString("device_id"), id);
  // Ensuring the id also fills the log context, which is emptied again at the end so that it does
  // not reach other tests.
  EXPECT_EQ(Log::context().dump(), R"({"dev":")" + id + R"(","plat":"linux"})");
  DeviceId::resetForTests();
  p.remove("device_id");
  // An id from the supplier is taken as it is, here with 12 digits.
  EXPECT_EQ(DeviceId::ensure(p, [] { return std::optional<std::string>("a1b2c3d4e5f6"); }), "a1b2c3d4e5f6");
  DeviceId::resetForTests();
  Log::setContext(nlohmann::ordered_json::object());
}

// The usual share is 0.8 of the width and 0.82 of the height: 1920 gives 1536. On 1366 by 768 the
// width would be 1092.8, so 1280 is used, and the height takes 0.9 of the screen, 691.2. No
// display, or one as small as 1024 by 576, gives 1280 by 800.
TEST(WindowSize, OpensFittedToTheLargestDisplay) {
  struct Case {
    std::vector<DisplayInfo> displays;
    LogicalSize expected;
  } cases[] = {
      {{}, {1280, 800}},
      {{{1920, 1080, 1}}, {1536, 1080 * 0.82}},
      {{{1366, 768, 1}}, {1280, 768 * 0.9}},
      {{{1024, 576, 1}}, {1280, 800}},
      {{{2560, 1440, 1}}, {2048, 1440 * 0.82}},
      {{{3840, 2160, 2}}, {1536, 1080 * 0.82}},  // logical size is physical / ratio
      {{{1366, 768, 0}, {1920, 1080, 1}}, {1536, 1080 * 0.82}},
  };
  for (const auto& c : cases) {
    LogicalSize s = openingWindowSize(c.displays);
    EXPECT_DOUBLE_EQ(s.width, c.expected.width);
    EXPECT_DOUBLE_EQ(s.height, c.expected.height);
  }
  // A side of zero also falls back to the default size.
  EXPECT_EQ(fitToDisplay({0, 900}), (LogicalSize{1280, 800}));
}
