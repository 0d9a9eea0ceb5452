// The first start in a fresh data directory, in a real window on the test display: the login page,
// "Continue as Guest" clicked, the home shell and "launched" stored; a restart goes straight to the
// home shell. Each start is its own process (the engine and the state hub are process-wide): the
// test runs this binary again for each phase.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/support/window_app.h"

namespace {

namespace fs = std::filesystem;
using plumo::test::has;
using plumo::test::loopUntil;

const char* phase() { return std::getenv("PLUMO_FIRST_RUN_PHASE"); }

// A guest's home shell opens on onboarding, behind the strong veil.
bool homeShown(plumo::ui::UiRoot& root) { return has(root, "veil", "strong"); }

bool launchedStored(const std::string& dir) {
  std::ifstream in(dir + "/preferences.json");
  auto j = nlohmann::json::parse(in, nullptr, false);
  return j.is_object() && j.value("plumo_test.launched", false);
}

int runPhase(const std::string& name, const std::string& dir) {
  return plumo::test::runPhaseInChild({.phaseVar = "PLUMO_FIRST_RUN_PHASE",
                                       .filter = "FirstRunPhase.Run",
                                       .engineLibrary = PLUMO_CORVISK_PATH,
                                       .assets = PLUMO_BUILD_ASSETS},
                                      name, dir);
}

}  // namespace

TEST(FirstRunWindow, TheLoginPageLeadsHomeAndARestartGoesHomeAtOnce) {
  if (phase() != nullptr) GTEST_SKIP();
  if (auto why = plumo::test::cannotDriveWindows()) GTEST_SKIP() << *why;
  std::string t = (fs::temp_directory_path() / "plumo-first-run-XXXXXX").string();
  std::string dir = mkdtemp(t.data());
  fs::create_directories(dir + "/data");
  EXPECT_EQ(runPhase("login", dir), 0);
  EXPECT_TRUE(launchedStored(dir + "/data"));
  EXPECT_EQ(runPhase("restart", dir), 0);
  fs::remove_all(dir);
}

// One start of the app in this process (run by the test above).
TEST(FirstRunPhase, Run) {
  if (phase() == nullptr) GTEST_SKIP();
  auto app = plumo::test::openApp();
  ASSERT_TRUE(app);
  plumo::ui::UiRoot& root = app->root;
  const std::string title = "Your AI Maths & Science Tutor";

  if (std::string(phase()) == "login") {
    ASSERT_TRUE(loopUntil([&] { return has(root, "text", title); }, std::chrono::seconds(60))) << root.semanticDump();
    auto guest = plumo::test::nodeOf(root, "button", "Continue as Guest");
    ASSERT_TRUE(guest) << root.semanticDump();
    EXPECT_FALSE(has(root, "toolkit", "pill"));
    ASSERT_NE(plumo::test::drawingAreaOf(app->view), nullptr);
    // A real click on the display, as the student's pointer would make it.
    ASSERT_TRUE(plumo::test::clickAt(app->view, guest->rect));
    ASSERT_TRUE(loopUntil([&] { return homeShown(root); }, std::chrono::seconds(30)))
        << root.semanticDump();
    EXPECT_FALSE(has(root, "text", title));
    EXPECT_TRUE(launchedStored(std::getenv("PLUMO_DATA_DIR")));
  } else {
    bool sawLogin = false;
    ASSERT_TRUE(loopUntil(
        [&] {
          sawLogin = sawLogin || has(root, "text", title);
          return homeShown(root);
        },
        std::chrono::seconds(60)))
        << root.semanticDump();
    EXPECT_FALSE(sawLogin);
  }
  plumo::test::endPhase();
}
