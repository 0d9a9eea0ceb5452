// Starts the app where it cannot keep its files: the data directory is a regular file, or a folder
// it may not write. Each start is its own process running the real entry point in a window on the
// test display; it must show the library-unavailable screen with the reason, end with status 0 and
// leave every file as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/window_app.h"

namespace {

namespace fs = std::filesystem;

const char* phase() { return std::getenv("PLUMO_BAD_START_PHASE"); }

// Every path under (or at) `at` with its bytes; a folder counts with empty bytes.
std::map<std::string, std::string> contentsOf(const fs::path& at) {
  std::map<std::string, std::string> out;
  auto add = [&](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    out[p.string()] = fs::is_regular_file(p) ? std::string(std::istreambuf_iterator<char>(in), {}) : "";
  };
  add(at);
  if (fs::is_directory(at))
    for (const auto& e : fs::recursive_directory_iterator(at)) add(e.path());
  return out;
}

// One start of the app in a process of its own, with PLUMO_DATA_DIR at <dir>/data.
int start(const std::string& name, const std::string& dir) {
  return plumo::test::runPhaseInChild(
      {.phaseVar = "PLUMO_BAD_START_PHASE", .filter = "BadStartPhase.Run", .engineLibrary = PLUMO_CORVISK_PATH,
       .assets = PLUMO_BUILD_ASSETS},
      name, dir);
}

class BadStartWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (phase() != nullptr) GTEST_SKIP();
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    std::string t = (fs::temp_directory_path() / "plumo-bad-start-XXXXXX").string();
    tmp = mkdtemp(t.data());
  }
  void TearDown() override {
    if (tmp.empty()) return;
    std::error_code ec;
    fs::permissions(tmp + "/data", fs::perms::owner_all, ec);
    fs::remove_all(tmp);
  }
  std::string tmp;
};

}  // namespace

TEST_F(BadStartWindow, ADataDirectoryThatIsAFileShowsTheReason) {
  std::ofstream(tmp + "/data") << "not a folder";
  auto before = contentsOf(tmp);
  EXPECT_EQ(start("file", tmp), 0);
  EXPECT_EQ(contentsOf(tmp), before);
}

TEST_F(BadStartWindow, AReadOnlyDataDirectoryShowsTheReasonAndStaysUntouched) {
  fs::create_directories(tmp + "/data");
  fs::permissions(tmp + "/data", fs::perms::owner_read | fs::perms::owner_exec);
  if (std::ofstream(tmp + "/data/probe")) GTEST_SKIP() << "this user writes into read-only folders (root)";
  auto before = contentsOf(tmp + "/data");
  EXPECT_EQ(start("read-only", tmp), 0);
  EXPECT_EQ(contentsOf(tmp + "/data"), before);
}

// One start of the app in this process (run by the tests above).
TEST(BadStartPhase, Run) {
  if (phase() == nullptr) GTEST_SKIP();
  auto app = plumo::test::openApp();
  ASSERT_TRUE(app);
  plumo::ui::UiRoot& root = app->root;
  const std::string dir = std::getenv("PLUMO_DATA_DIR");
  using plumo::test::has;
  EXPECT_TRUE(plumo::test::loopUntil([&] { return has(root, "text", "plumo can't open your notebooks"); },
                                     std::chrono::seconds(60)))
      << root.semanticDump();
  EXPECT_TRUE(has(root, "text", dir)) << root.semanticDump();
  if (std::string(phase()) == "file") {
    EXPECT_TRUE(has(root, "text", "not a folder: " + dir)) << root.semanticDump();
  }
  gtk_widget_destroy(app->window);
  plumo::test::endPhase();
}
