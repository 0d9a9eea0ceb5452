/*
 * Checks the helpers that find the support folder, read a whole file and ask for the default
 * microphone. The surroundings are faked with temporary folders and environment variables, so no
 * sound server is needed.
 */
#include "app/platform/platform_utils.h"
#include "tests/app/platform/scratch_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace plumo::app;

using Scratch = plumo::app::test_support::TempDir;
using EnvSet = plumo::app::test_support::EnvGuard;

TEST(SupportDir, OverrideIsCreatedAndReturnedUnchanged) {
  Scratch s;
  std::string dir = s.path + "/a/b";
  EnvSet data("PLUMO_DATA_DIR", dir);
  EXPECT_EQ(resolveSupportDir(), dir);
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST(SupportDir, WithoutOverrideItIsTheUsersDataDirectory) {
  Scratch s;
  // An empty override counts as unset, so XDG_DATA_HOME decides.
  EnvSet data("PLUMO_DATA_DIR", ""), xdg("XDG_DATA_HOME", s.path + "/share");
  EXPECT_EQ(resolveSupportDir(), s.path + "/share/app.plumo.Shell");
}

TEST(ReadFileBytes, WholeFileOrNone) {
  Scratch s;
  // The explicit length keeps the zero byte, which must not end the read early.
  std::ofstream(s.path + "/f", std::ios::binary) << std::string("a\0b", 3);
  EXPECT_EQ(readFileBytes(s.path + "/f"), (std::vector<uint8_t>{'a', 0, 'b'}));
  EXPECT_EQ(readFileBytes(s.path + "/missing"), std::nullopt);
  EXPECT_EQ(readFileBytes(s.path), std::nullopt);  // a directory
  EXPECT_EQ(readFileBytes(""), std::nullopt);
}

// A stand-in for the sound server's command line tool, first on PATH.
TEST(PulseDefaultSource, TrimmedNameOrNone) {
  struct Case {
    const char* script;
    std::optional<std::string> expected;
  };
  // A name counts only if the tool exits with 0, and the @DEFAULT_SOURCE@ placeholder is no name.
  // The last script answers only when get-default-source is its sole argument, which pins the call
  // itself.
  const Case cases[] = {
      {"printf '  alsa_input.usb-mic.analog-stereo\\n'", "alsa_input.usb-mic.analog-stereo"},
      {"echo '@DEFAULT_SOURCE@'", std::nullopt},
      {"printf '  \\n'", std::nullopt},
      {"echo alsa_input.x; exit 1", std::nullopt},
      {"[ \"$1\" = get-default-source ] && [ $# -eq 1 ] && echo ok", "ok"},
  };
  for (const auto& c : cases) {
    Scratch s;
    std::string tool = s.path + "/pactl";
    std::ofstream(tool) << "#!/bin/sh\n" << c.script << "\n";
    chmod(tool.c_str(), 0755);
    // The system folders stay behind the fake tool so that other commands are still found.
    EnvSet path("PATH", s.path + ":/usr/bin:/bin");
    EXPECT_EQ(pulseDefaultSourceName(), c.expected) << c.script;
  }
  Scratch empty;
  EnvSet path("PATH", empty.path);
  EXPECT_EQ(pulseDefaultSourceName(), std::nullopt);  // no tool at all
}
