// The settings panels' texts, worked out without a display.
#include "desk/settings/settings_texts.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace plumo::desk {
namespace {

// Feeds fixed values to the free functions that word the settings panels and compares whole
// strings, so a change in wording, rounding or punctuation shows up here. The inputs are plain
// data such as byte counts, milliseconds, exceptions and migration results, built by hand, so the
// tests share no state and can run in any order. Some limits are tried from both sides, as 10 MB
// is in this first test.
TEST(SettingsTexts, QuotaFiguresKeepOneDecimalUpToTenMegabytes) {
  struct Case {
    // A megabyte is 1,048,576 bytes here. 3,565,158 bytes come to about 3.4, and 10,485,760 are
    // exactly 10, which still keeps its decimal; one byte more drops it.
    int64_t bytes;
    const char* text;
  } cases[] = {{0, "0.0"}, {3'565'158, "3.4"}, {10'485'760, "10.0"}, {10'485'761, "10"}, {52'428'800, "50"}, {44'040'192, "42"}};
  for (const auto& c : cases) EXPECT_EQ(megabytesText(c.bytes), c.text) << c.bytes;
  // Absent figures are worded as 0.0, so the sentence keeps its shape when nothing is known yet.
  EXPECT_EQ(quotaText(std::nullopt, std::nullopt),
            "Your backup is nearly full — 0.0 of 0.0 MB. Photo pages are what fill it; removing a few frees the most space.");
}

TEST(SettingsTexts, DeviceNames) {
  EXPECT_EQ(deviceName(""), "another device");
  EXPECT_EQ(deviceName("plumo on Linux"), "this device");
  EXPECT_EQ(deviceName("Asha's tablet"), "Asha's tablet");
}

TEST(SettingsTexts, PairingFailuresReadAsTheStudentNeedsThem) {
  struct Case {
    // 401 and 403 share one text. A status without its own wording, such as 500, falls back to the
    // message carried by the exception.
    int status;
    const char* text;
  } cases[] = {{401, "Sign in again to link devices."},
               {403, "Sign in again to link devices."},
               {404, "That code didn't match. Check the digits."},
               {410, "That code has expired. Ask the other device for a new one."},
               {429, "Too many tries. Wait a few minutes and start again."},
               {500, "The service is down"}};
  for (const auto& c : cases) {
    auto failure = std::make_exception_ptr(app::SyncException(c.status, "x", "The service is down"));
    EXPECT_EQ(pairingReadable(failure), c.text) << c.status;
  }
  // Other exception types have no status to choose by, so their what() text is shown unchanged.
  EXPECT_EQ(pairingReadable(std::make_exception_ptr(std::runtime_error("socket closed"))), "socket closed");
}

TEST(SettingsTexts, Countdown) {
  // Milliseconds are cut down to whole seconds: 247,000 is 247 s, or 4 × 60 + 7. Cutting also
  // keeps 59,999 at 0:59 instead of rounding up to 1:00, and a time already past stays at zero.
  EXPECT_EQ(countdownText(247'000), "4:07");
  EXPECT_EQ(countdownText(59'999), "0:59");
  EXPECT_EQ(countdownText(-5), "0:00");
  EXPECT_FALSE(countdownUrgent(21'000));
  // The limit is inclusive: exactly 20 seconds left is already urgent.
  EXPECT_TRUE(countdownUrgent(20'000));
  EXPECT_EQ(spacedCode("123456"), "1 2 3 4 5 6");
}

TEST(SettingsTexts, MoveMessages) {
  app::MigrationResult none;
  // With no copies and no error the text speaks of where notebooks will go, not of a move.
  EXPECT_EQ(moveMessage(none, "/n", "/d"), "Notebooks will be kept in /n.");
  app::MigrationResult one{.copied = {{"a.plumo", "a.plumo"}}, .error = std::nullopt};
  EXPECT_EQ(moveMessage(one, "/n", "/d"), "Moved 1 notebook to /n.");
  // The second list holds the names already taken in the target. a.plumo collides and becomes
  // a-2.plumo, while b.plumo keeps its name, so just the first appears in the renamed list.
  app::MigrationResult two{.copied = app::planCopies({"a.plumo", "b.plumo"}, {"a.plumo"}), .error = std::nullopt};
  EXPECT_EQ(moveMessage(two, "/n", "/d"),
            "Moved 2 notebooks to /n.\n\nRenamed so nothing already there was replaced: a.plumo → a-2.plumo.");
  // An error changes which folder is named: the text points to the old one, /d, and copiesLeft
  // adds the last paragraph.
  app::MigrationResult failed{.copied = {}, .error = "disk full", .copiesLeft = true};
  EXPECT_EQ(moveMessage(failed, "/n", "/d"),
            "Couldn't move them: disk full\n\nNothing was deleted. Your notebooks are still in /d, and plumo will reopen "
            "them from there.\n\nSome copies were left at the new location; they are safe to delete.");
  EXPECT_EQ(moveBackMessage(none, "/d"), "Your notebooks are back in the default folder.");
  // The same result has copiesLeft set, yet the text for moving back says nothing of leftover
  // copies.
  EXPECT_EQ(moveBackMessage(failed, "/c"), "Couldn't move them back: disk full\n\nNothing was deleted. Your notebooks are still in /c.");
  EXPECT_EQ(locationProblemText(app::LocationProblem::empty), "No folder chosen.");
  EXPECT_EQ(locationProblemText(app::LocationProblem::unchanged), "Your notebooks are already there.");
  EXPECT_EQ(locationProblemText(app::LocationProblem::insideSource),
            "That folder is inside the one your notebooks are in now. Pick somewhere outside it.");
  // The folder is spelled DropBox, so the match must not depend on case; the title uses the
  // service's own spelling.
  auto service = app::syncedFolderIn("/home/s/DropBox/notes");
  ASSERT_TRUE(service);
  EXPECT_EQ(syncedFolderTitle(*service), "Dropbox syncs this folder");
}

TEST(SettingsTexts, PreferenceTexts) {
  EXPECT_EQ(mbText(0), "small");
  // 1,572,864 bytes are 1.5 MB, rounded up to a whole 2.
  EXPECT_EQ(mbText(1'572'864), "2 MB");
  EXPECT_EQ(languageIndex("fr"), 0);
  EXPECT_EQ(languageIndex("hi"), 2);
  EXPECT_EQ(profileInitial(""), "?");
  EXPECT_EQ(profileInitial("asha"), "A");
  // The é takes two bytes in UTF-8, so the initial has to be a whole character, and upper-casing
  // has to reach beyond ASCII.
  EXPECT_EQ(profileInitial("élodie"), "É");

  struct Case {
    bool ready, busy;
    // The index counts from zero, so index 1 of 3 reads as file 2 of 3. A count of 0 leaves the
    // numbers out.
    int index, count;
    // A status replaces the subtitle but leaves the button as Download, so a failed fetch can be
    // tried again.
    std::optional<std::string> status;
    const char* subtitle;
    const char* button;
    MathReadingAction action;
  } cases[] = {
      {false, true, 1, 3, std::nullopt, "Downloading file 2 of 3…", "…", MathReadingAction::none},
      {false, true, 0, 0, std::nullopt, "Downloading…", "…", MathReadingAction::none},
      {false, false, 0, 0, "Download failed — check your connection and retry", "Download failed — check your connection and retry",
       "Download", MathReadingAction::fetch},
      {true, false, 0, 0, std::nullopt, "Ready — expressions you write are read as you go", "Remove", MathReadingAction::clear},
      {false, false, 0, 0, std::nullopt, "Needs a 2 MB download, once", "Download", MathReadingAction::fetch},
  };
  for (const auto& c : cases) {
    MathReadingRow r = mathReadingRow(c.ready, c.busy, c.index, c.count, 1'572'864, c.status);
    EXPECT_EQ(r.subtitle, c.subtitle);
    EXPECT_EQ(r.button, c.button);
    EXPECT_EQ(r.action, c.action);
  }
}

}  // namespace
}  // namespace plumo::desk
