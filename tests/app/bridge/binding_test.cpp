// Start-up of the binding: where Corvisk.so is found, the content-hash check, and init order.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "base/async/main_context.h"
#include "tests/app/bridge/engine_fixture.h"

namespace plumo::app::test {
namespace {

TEST(EngineLocation, CandidatesNeverDependOnTheWorkingDirectory) {
  struct Case {
    std::optional<std::string> dir;
    std::string exe;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, "/opt/plumo/plumo_shell", {"/opt/plumo/Corvisk.so", "/opt/plumo/lib/Corvisk.so"}},
      {std::string("/srv/engine"), "/opt/plumo/plumo_shell", {"/srv/engine/Corvisk.so"}},
      {std::string(""), "/opt/plumo/plumo_shell", {"/opt/plumo/Corvisk.so", "/opt/plumo/lib/Corvisk.so"}},
      {std::nullopt, "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(engineCandidates(c.dir, c.exe), c.expected);
}

TEST(EngineLocation, FoundBesideTheRunningProgramOrInTheNamedDirectory) {
  // The test binary and Corvisk.so share the build's bin/ folder; run from elsewhere.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path("/");
  unsetenv(kEngineDirVariable);
  EngineLib beside;
  async::runUntilDone(beside.init());
  EXPECT_EQ(beside.library().description(), "by open(" + engineDir() + "/Corvisk.so)");

  setenv(kEngineDirVariable, engineDir().c_str(), 1);
  EngineLib named;
  async::runUntilDone(named.init());
  EXPECT_EQ(named.library().description(), "by open(" + engineDir() + "/Corvisk.so)");
  unsetenv(kEngineDirVariable);
  std::filesystem::current_path(cwd);
}

// Deep binding only where nothing is interposed and the program shares the libraries' data: a
// preloaded heap profiler must still see what the engine allocates, and the engine must reach the
// std::cerr the program constructed.
TEST(EngineLocation, TheEngineBindsToItsOwnLibrariesFirstOnlyWhenNothingIsPreloadedOrCopied) {
  struct Case {
    const char* preload;
    bool copies;
    bool deep;
  };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const bool deepOtherwise = false;  // the sanitizer's runtime refuses it
#else
  const bool deepOtherwise = true;
#endif
  const Case cases[] = {
      {nullptr, false, deepOtherwise},
      {"", false, deepOtherwise},
      {"/usr/lib/heaptrack/libheaptrack_preload.so", false, false},
      {nullptr, true, false},
  };
  for (const auto& c : cases) {
    const int flags = engineOpenFlags(c.preload, c.copies);
    EXPECT_EQ((flags & RTLD_DEEPBIND) != 0, c.deep) << (c.preload ? c.preload : "(unset)") << " copies " << c.copies;
    EXPECT_EQ(flags & (RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  }
}

// This program writes through std::cout itself (the test runner's report), so it holds a copy.
TEST(EngineLocation, AProgramThatWritesToTheStandardStreamsHoldsCopiesOfTheirObjects) {
  std::cout << "";
  EXPECT_TRUE(programCopiesLibraryData());
  EXPECT_EQ(engineOpenFlags() & RTLD_DEEPBIND, 0);
}

TEST(EngineLib, WrongContentHashRefusesStart) {
  EngineLib lib(EngineLibOptions{engineDir(), bridge::kContentHash ^ 1});
  try {
    async::runUntilDone(lib.init());
    FAIL() << "started";
  } catch (const BridgeStateError& e) {
    std::string text = e.what();
    EXPECT_NE(text.find(std::to_string(bridge::kContentHash ^ 1)), std::string::npos) << text;
    EXPECT_NE(text.find("-894336220"), std::string::npos) << text;
  }
  EXPECT_FALSE(lib.ready());
  EXPECT_THROW(lib.api(), BridgeStateError);
}

TEST(EngineLib, SecondInitIsRefusedAndTheFirstStaysInForce) {
  EngineLib& lib = engine();
  EXPECT_THROW(async::runUntilDone(lib.init()), BridgeStateError);
  EXPECT_TRUE(lib.ready());
  EXPECT_EQ(lib.api().greet("again"), "Hello, again!");
}

TEST(EngineLib, MissingLibraryRaisesTheLoaderError) {
  EngineLib lib(EngineLibOptions{"/nonexistent-plumo-dir"});
  try {
    async::runUntilDone(lib.init());
    // Only reached when a Corvisk.so is on the loader's own search path.
    EXPECT_NE(lib.library().description().find("(after trying /nonexistent-plumo-dir/Corvisk.so but it does not exist)"),
              std::string::npos);
  } catch (const BridgeError& e) {
    EXPECT_NE(std::string(e.what()).find("Corvisk.so"), std::string::npos) << e.what();
    EXPECT_FALSE(lib.ready());
  }
}

}  // namespace
}  // namespace plumo::app::test
