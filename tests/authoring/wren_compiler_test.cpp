#include "authoring/wren_compiler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/async/fake_scheduler.h"

namespace plumo::authoring {
namespace {

namespace fs = std::filesystem;

// The folder searched is whichever one TMPDIR names at the time of the call, so two results are
// comparable only while that variable stays the same.
std::vector<std::string> plumoWrenDirs() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path().filename().string().starts_with("plumo-wren-")) out.push_back(e.path().string());
  return out;
}

class Compiler : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("compiler-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    argvLog = (dir / "argv").string();
    setenv("PLUMO_VESTO", FAKE_VESTO_PATH, 1);
    setenv("FAKE_VESTO_ARGV", argvLog.c_str(), 1);
    setenv("PLUMO_ASSETS_DIR", PLUMO_ASSETS_BUILD_DIR, 1);
    // A temporary folder of this test's own: other tests' compiles run beside it.
    const char* tmp = std::getenv("TMPDIR");
    // The value is copied before the `setenv` below, which may invalidate the pointer `getenv`
    // returned. An unset variable is kept apart from an empty one so that teardown can restore
    // either.
    oldTmp = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    setenv("TMPDIR", dir.c_str(), 1);
    // Taken after TMPDIR has changed, so that this list and the one in teardown describe the same
    // folder.
    before = plumoWrenDirs();
  }
  void TearDown() override {
    // The mode and target are set by single tests; clearing them here keeps them from reaching the
    // next test in the process.
    for (const char* v : {"PLUMO_VESTO", "FAKE_VESTO_ARGV", "FAKE_VESTO_MODE", "FAKE_VESTO_TARGET", "PLUMO_ASSETS_DIR"})
      unsetenv(v);
    // This has to run before TMPDIR is restored and `dir` is removed, or it would look in the
    // wrong place or find nothing left to report.
    EXPECT_EQ(plumoWrenDirs(), before) << "a temporary directory was left behind";
    if (oldTmp)
      setenv("TMPDIR", oldTmp->c_str(), 1);
    else
      unsetenv("TMPDIR");
    fs::remove_all(dir);
  }
  // Drives the compile with the fake clock; the process itself runs in real time.
  std::vector<uint8_t> compile(const std::string& source) {
    auto t = compiler.compile(source);
    // Each round moves the fake clock by 10 ms, and the limit of 20000 rounds is 200 s of fake
    // time, so a compile that never finishes fails the test instead of blocking it.
    for (int i = 0; i < 20000 && !t.done(); ++i) clock.advance(async::Millis(10));
    EXPECT_TRUE(t.done());
    return t.get();
  }
  std::vector<std::string> recordedArgs() {
    std::ifstream in(argvLog);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The "compile: " prefix marks errors in the script itself; any other exception, such as a
  // missing compiler, comes back as its bare message.
  std::string failure(const std::string& source) {
    try {
      compile(source);
    } catch (const WrenCompileError& e) {
      return "compile: " + e.toString();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }

  async::FakeScheduler clock;
  WrenCompiler compiler{clock};
  fs::path dir;
  std::string argvLog;
  std::vector<std::string> before;
  std::optional<std::string> oldTmp;
};

TEST(Standalone, AForeignClassLineMakesAScriptStandalone) {
  struct Case {
    const char* source;
    bool standalone;
  } cases[] = {
      {"var x = 1\n  foreign class Drawing {}\n", true},
      {"foreign\tclass X", true},
      {"// foreign class X\n", false},
      {"foreignclass X\n", false},
      {"Foreign class X\n", false},
      {"class Foreign {}\nforeign classy\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WrenCompiler::isStandalone(c.source), c.standalone) << c.source;
}

TEST_F(Compiler, WhiteboardScriptsAreLinkedWithTheRuntime) {
  auto bytes = compile("Drawing.line(0, 0, 1, 1, \"#000000\", 2)\n");
  EXPECT_FALSE(bytes.empty());
  auto args = recordedArgs();
  // The order is fixed: script, output and runtime all sit in one working folder, and the closing
  // "--" is the last argument.
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[0], "--emit-bytecode");
  EXPECT_TRUE(args[1].ends_with("/main.wren"));
  EXPECT_NE(args[1].find("/plumo-wren-"), std::string::npos);
  EXPECT_EQ(args[2], "--out");
  EXPECT_EQ(fs::path(args[3]).parent_path(), fs::path(args[1]).parent_path());
  EXPECT_TRUE(args[3].ends_with("/chunk.wbc"));
  EXPECT_EQ(args[4], "--link");
  EXPECT_EQ(args[5], fs::path(args[1]).parent_path().string() + "/runtime.wbc");
  EXPECT_EQ(args[6], "--");
}

TEST_F(Compiler, StandaloneScriptsGetNoTemplates) {
  compile("foreign class Sim {}\n");
  auto args = recordedArgs();
  // One fewer than for a whiteboard script, because the single `--no-templates` replaces `--link`
  // and its path.
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[4], "--no-templates");
}

TEST_F(Compiler, FailuresSayWhatWentWrong) {
  setenv("FAKE_VESTO_MODE", "fail", 1);
  EXPECT_EQ(failure("x"), "compile: the script did not compile");
  setenv("FAKE_VESTO_MODE", "noisy", 1);
  EXPECT_EQ(failure("x"), "compile: out\nerr");
  setenv("FAKE_VESTO_MODE", "nothing", 1);
  EXPECT_EQ(failure("x"), "vesto reported success but wrote no bytecode");
  setenv("PLUMO_VESTO", "/nowhere/vesto", 1);
  EXPECT_EQ(failure("x"), "PLUMO_VESTO is set to /nowhere/vesto, which does not exist");
}

TEST_F(Compiler, AHungCompilerIsKilled) {
  setenv("FAKE_VESTO_MODE", "hang", 1);
  compiler.timeout = std::chrono::milliseconds(300);
  // The message counts whole seconds, so the 300 ms limit appears as 0 s.
  EXPECT_EQ(failure("x"), "vesto timed out after 0 s");
}

TEST_F(Compiler, ALinkInTheFolderIsRemovedNotFollowed) {
  fs::path target = dir / "keep.txt";
  std::ofstream(target) << "keep me";
  setenv("FAKE_VESTO_MODE", "symlink", 1);
  setenv("FAKE_VESTO_TARGET", target.c_str(), 1);
  // The target lies outside the compile's working folder, so it survives only if cleanup deletes
  // the link itself and not what it points to.
  compile("x");
  EXPECT_TRUE(fs::exists(target));
}

TEST(Locate, AnEmptyVariableIsIgnored) {
  setenv("PLUMO_VESTO", "", 1);
  auto where = WrenCompiler::locate();
  unsetenv("PLUMO_VESTO");
  // Only the wording is checked, so the result doesn't depend on whether a compiler is installed
  // on the machine.
  EXPECT_EQ(where.description.find("PLUMO_VESTO is set"), std::string::npos);
}

TEST(Mcp, ANonListeningServerHasNoEndpoint) { EXPECT_FALSE(McpServer().endpoint()); }

}  // namespace
}  // namespace plumo::authoring
